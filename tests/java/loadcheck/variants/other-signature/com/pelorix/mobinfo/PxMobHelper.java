package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** The native method with a String result instead of byte[]. */
public final class PxMobHelper {
    private PxMobHelper() {}

    public static native String getPostParamForQuillmar(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context);
}
