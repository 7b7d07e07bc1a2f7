package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.DebugChecks;
import com.pelorix.mobinfo.checks.StoredSerialChecks;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.checks.VirtualAppChecks;
import com.pelorix.mobinfo.platform.AndroidCheckEnv;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Wifi;
import org.json.JSONObject;

/**
 * The debug, virtual-app and stored-serial checks, and the Wi-Fi connection.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class g {
    private g() {}

    public static JSONObject a(Context context, String s1, String s2, String s3, String s4,
            String s5) {
        MainThread.note();
        try {
            return DebugChecks.run(new AndroidCheckEnv(AppContext.remember(context)), s1, s2, s3,
                    s4, s5);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject b(Context context, String s1, String s2, String s3) {
        MainThread.note();
        try {
            return VirtualAppChecks.run(new AndroidCheckEnv(AppContext.remember(context)), s1, s2,
                    s3);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject c(String s1, String s2, String s3, String s4, String s5, String s6) {
        MainThread.note();
        try {
            return StoredSerialChecks.run(new AndroidCheckEnv(AppContext.get()), s1, s2, s3, s4,
                    s5, s6);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String d(Context context) {
        MainThread.note();
        try {
            return Wifi.ssid(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String e(Context context) {
        MainThread.note();
        try {
            return Wifi.bssid(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject f(Context context, String s1, String s2, String s3, String s4,
            String s5, String s6, String s7) {
        MainThread.note();
        try {
            return Wifi.info(AppContext.remember(context), s1, s2, s3, s4, s5, s6, s7);
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
