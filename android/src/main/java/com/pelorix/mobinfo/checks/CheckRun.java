package com.pelorix.mobinfo.checks;

import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/** Walks a check table for the names asked for and builds the result object. */
final class CheckRun {
    static final int MAX_EVIDENCE = 16;
    static final int MAX_EVIDENCE_CHARS = 120;

    private static final Indicator[] NO_ROWS = {};
    /**
     * Each table's rows by check, made once per table: a result names up to ten checks, and
     * every name would otherwise walk the whole table. The tables never change.
     */
    private static final Map<Indicator[], Map<String, Indicator[]>> BY_CHECK =
            Collections.synchronizedMap(new IdentityHashMap<>());

    private CheckRun() {}

    /**
     * One entry per name, in order: "1" when a row of that check found something, else "0" when
     * at least one row could look, else "-1" (also for a name without rows); and "evidence".
     */
    static JSONObject run(Indicator[] table, CheckEnv env, String... names) {
        JSONObject result = new JSONObject();
        JSONArray evidence = new JSONArray();
        Sources sources = new Sources(env);
        for (String name : names != null ? names : new String[0]) {
            if (name == null) {
                continue;
            }
            put(result, name, Integer.toString(walk(table, name, sources, evidence)));
        }
        put(result, "evidence", evidence);
        return result;
    }

    private static int walk(Indicator[] table, String name, Sources sources, JSONArray evidence) {
        int state = Seen.UNKNOWN;
        for (Indicator row : rowsOf(table, name)) {
            Seen seen = look(row, sources);
            if (seen.state == Seen.FOUND) {
                state = Seen.FOUND;
                addEvidence(evidence, name + ": " + seen.what);
            } else if (seen.state == Seen.ABSENT && state == Seen.UNKNOWN) {
                state = Seen.ABSENT;
            }
        }
        return state;
    }

    /** A table's rows of one check, in table order. */
    private static Indicator[] rowsOf(Indicator[] table, String name) {
        Map<String, Indicator[]> byCheck = BY_CHECK.get(table);
        if (byCheck == null) {
            byCheck = byCheck(table);
            BY_CHECK.putIfAbsent(table, byCheck);
        }
        Indicator[] rows = byCheck.get(name);
        return rows != null ? rows : NO_ROWS;
    }

    private static Map<String, Indicator[]> byCheck(Indicator[] table) {
        Map<String, List<Indicator>> lists = new HashMap<>();
        for (Indicator row : table) {
            lists.computeIfAbsent(row.check, c -> new ArrayList<>()).add(row);
        }
        Map<String, Indicator[]> byCheck = new HashMap<>();
        for (Map.Entry<String, List<Indicator>> rows : lists.entrySet()) {
            byCheck.put(rows.getKey(), rows.getValue().toArray(NO_ROWS));
        }
        return Collections.unmodifiableMap(byCheck);
    }

    private static Seen look(Indicator row, Sources sources) {
        try {
            Seen seen = row.probe.look(sources);
            return seen != null ? seen : Seen.CANNOT_TELL;
        } catch (RuntimeException | LinkageError e) {
            StrictModePenalty.passOn(e);
            return Seen.CANNOT_TELL;
        }
    }

    static void addEvidence(JSONArray evidence, String text) {
        if (evidence.length() >= MAX_EVIDENCE) {
            return;
        }
        String cut = cut(text);
        for (int i = 0; i < evidence.length(); i++) {
            if (cut.equals(evidence.opt(i))) {
                return;
            }
        }
        evidence.put(cut);
    }

    /** At most MAX_EVIDENCE_CHARS, never ending in half a surrogate pair. */
    static String cut(String text) {
        if (text.length() <= MAX_EVIDENCE_CHARS) {
            return text;
        }
        int end = MAX_EVIDENCE_CHARS;
        if (Character.isHighSurrogate(text.charAt(end - 1))) {
            end--;
        }
        return text.substring(0, end);
    }

    static void put(JSONObject object, String key, Object value) {
        try {
            object.put(key, value);
        } catch (JSONException e) {
            // Only a null key or a non-finite number throws; neither reaches here.
        }
    }
}
