package com.pelorix.mobinfo.checks;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * The packages the checks look up. From Android 11 an app sees another package only when its
 * manifest names it in <queries> (or it holds QUERY_ALL_PACKAGES); the module's manifest lists
 * these, and CheckEnv.packageInstalled answers null for a package that is not visible.
 */
public final class CheckPackages {
    private CheckPackages() {}

    /** Every package of the check tables, each once, in table order. */
    public static List<String> all() {
        Set<String> names = new LinkedHashSet<>();
        Indicator[][] tables = {
            HookChecks.TABLE, EmulatorChecks.TABLE, DebugChecks.TABLE, VirtualAppChecks.TABLE,
            RootChecks.TABLE,
        };
        for (Indicator[] table : tables) {
            for (Indicator row : table) {
                if (row.packageName != null) {
                    names.add(row.packageName);
                }
            }
        }
        return new ArrayList<>(names);
    }
}
