package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.EmulatorChecks;
import com.pelorix.mobinfo.checks.HookChecks;
import com.pelorix.mobinfo.checks.HookedValueChecks;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AndroidCheckEnv;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import org.json.JSONObject;

/**
 * The hook, hooked-value and emulator checks.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class f {
    private f() {}

    public static JSONObject a(Context context, String s1, String s2, String s3) {
        MainThread.note();
        try {
            return HookChecks.run(new AndroidCheckEnv(AppContext.remember(context)), s1, s2, s3);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject b(Context context, String s1, String s2, String s3, String s4,
            String s5, String s6, String s7, String s8, String s9, String s10) {
        MainThread.note();
        try {
            return HookedValueChecks.run(new AndroidCheckEnv(AppContext.remember(context)), s1,
                    s2, s3, s4, s5, s6, s7, s8, s9, s10);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject c(Context context, String s1, String s2, String s3, String s4,
            String s5, String s6, String s7, String s8, String s9, String s10) {
        MainThread.note();
        try {
            return EmulatorChecks.run(new AndroidCheckEnv(AppContext.remember(context)), s1, s2,
                    s3, s4, s5, s6, s7, s8, s9, s10);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
