package com.pelorix.mobinfo.checks;

import java.util.ArrayList;
import java.util.List;

/**
 * Prints the check tables, row by row with their weights, as the rows the server's assessment
 * compiles (tools/assess/indicator_rows.inc): the server weighs each evidence text of a result by
 * the row whose pattern it matches. The tables are the one source; the server takes this print.
 */
public final class IndicatorRows {
    /** Each table under the document key its result goes to. */
    static final Object[][] TABLES = {
        {"isHaveHook", HookChecks.TABLE, new String[0][]},
        {"xposedInfo", HookedValueChecks.TABLE, new String[0][]},
        {"emulator", EmulatorChecks.TABLE, EmulatorChecks.RETIRED},
        {"debug", DebugChecks.TABLE, DebugChecks.RETIRED},
        {"checkVirtual", VirtualAppChecks.TABLE, new String[0][]},
        {"jbd", RootChecks.TABLE, RootChecks.RETIRED},
        {"dpSerial", StoredSerialChecks.TABLE, new String[0][]},
    };

    private IndicatorRows() {}

    public static void main(String[] args) {
        System.out.print(text());
    }

    static String text() {
        StringBuilder out = new StringBuilder();
        out.append("// The module's check tables row by row, printed from android/src/main/java/com/pelorix/\n")
                .append("// mobinfo/checks by tests/module's IndicatorRows (cmake --build build --target\n")
                .append("// update-indicator-rows); module.IndicatorRowsTest holds them equal. Do not edit.\n")
                .append("// document key, check, evidence pattern ('*': any text, any case), weight, weak kind\n")
                .append("// clang-format off\n");
        for (Object[] table : TABLES) {
            String key = (String) table[0];
            for (Indicator row : (Indicator[]) table[1]) {
                out.append(line(key, row.check, row.shows, weight(row.weakKind),
                        row.weakKind == null ? null : row.weakKind.name));
            }
            for (String[] retired : (String[][]) table[2]) {
                out.append(line(key, retired[0], retired[1], "kRetired", null));
            }
        }
        return out.append("// clang-format on\n").toString();
    }

    private static String weight(WeakKind kind) {
        if (kind == null) {
            return "kStrong";
        }
        return kind.suspectedAlone ? "kWeakSuspectedAlone" : "kWeak";
    }

    private static String line(String key, String check, String shows, String weight, String kind) {
        return "{" + quoted(key) + ", " + quoted(check) + ", " + quoted(shows) + ", IndicatorWeight::" + weight
                + ", " + (kind == null ? "nullptr" : quoted(kind)) + "},\n";
    }

    private static String quoted(String text) {
        for (char c : text.toCharArray()) {
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
                throw new IllegalArgumentException("not a plain C++ string: " + text);
            }
        }
        return "\"" + text + "\"";
    }

    /** The rows of a check, from whichever table holds it. */
    static List<Indicator> rowsOf(String check) {
        List<Indicator> rows = new ArrayList<>();
        for (Object[] table : TABLES) {
            for (Indicator row : (Indicator[]) table[1]) {
                if (row.check.equals(check)) {
                    rows.add(row);
                }
            }
        }
        return rows;
    }

    /** The pattern matches the whole text: '*' any run, letters in any case (as the server). */
    static boolean matches(String pattern, String text) {
        return matches(Indicators.lower(pattern), 0, Indicators.lower(text), 0);
    }

    private static boolean matches(String pattern, int p, String text, int t) {
        if (p == pattern.length()) {
            return t == text.length();
        }
        if (pattern.charAt(p) == '*') {
            for (int from = t; from <= text.length(); from++) {
                if (matches(pattern, p + 1, text, from)) {
                    return true;
                }
            }
            return false;
        }
        return t < text.length() && pattern.charAt(p) == text.charAt(t) && matches(pattern, p + 1, text, t + 1);
    }
}
