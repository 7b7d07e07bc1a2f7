package com.pelorix.mobinfo.checks;

import org.json.JSONObject;

/** Indicator table, being filled. */
public final class RootChecks {
    static final String NAME = "jbd";
    private static final Indicator[] TABLE = {};

    private RootChecks() {}

    /** The compact JSON text of {"jbd": "1" | "0" | "-1", "evidence": [...]}. */
    public static String run(CheckEnv env) {
        JSONObject result = CheckRun.run(TABLE, env, NAME);
        return result.toString();
    }
}
