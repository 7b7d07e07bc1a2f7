package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

public final class PxMobHelper {
    public static final String LIBRARY = "quillmar-lib";

    private PxMobHelper() {}

    /** Loads the native library, which binds getPostParamForQuillmar when it loads. */
    public static void load() {
        System.loadLibrary(LIBRARY);
    }

    /**
     * Fills base (and outer, when given) with the device profile and returns
     * the sealed text of the outermost object, or null when no profile was made.
     */
    public static native byte[] getPostParamForQuillmar(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context);
}
