package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Apps;
import org.json.JSONArray;

/**
 * The packages the app may see.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class h {
    private h() {}

    public static JSONArray a(Context context) {
        MainThread.note();
        try {
            return Apps.installed(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
