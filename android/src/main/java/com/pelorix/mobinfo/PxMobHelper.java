package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** The component's entry to libquillmar-lib.so, which binds the native method when it loads. */
public final class PxMobHelper {
    static {
        System.loadLibrary("quillmar-lib");
    }

    private PxMobHelper() {}

    /**
     * Fills base (and outer, when given) with the device profile and returns the sealed text of
     * the outermost object, or null when no profile was made. A call reads files and runs
     * commands and takes a noticeable time: make it on a worker thread, never on the main thread.
     */
    public static native byte[] getPostParamForQuillmar(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context);
}
