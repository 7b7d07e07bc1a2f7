package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** The native method with the right signature, declared on instances. */
public final class PxMobHelper {
    private PxMobHelper() {}

    public native byte[] getPostParamForQuillmar(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context);
}
