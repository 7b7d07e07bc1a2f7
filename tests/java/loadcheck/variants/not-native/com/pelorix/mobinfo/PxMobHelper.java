package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** The method with the right signature, but written in Java. */
public final class PxMobHelper {
    private PxMobHelper() {}

    public static byte[] getPostParamForQuillmar(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context) {
        return new byte[0];
    }
}
