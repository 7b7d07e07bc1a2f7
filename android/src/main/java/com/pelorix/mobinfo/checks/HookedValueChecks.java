package com.pelorix.mobinfo.checks;

import org.json.JSONObject;

/** Indicator table, filled family by family. */
public final class HookedValueChecks {
    private static final Indicator[] TABLE = {};

    private HookedValueChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }
}
