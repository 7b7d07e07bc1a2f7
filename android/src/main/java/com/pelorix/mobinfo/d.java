package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Hardware;
import com.pelorix.mobinfo.values.Location;
import com.pelorix.mobinfo.values.Network;
import org.json.JSONObject;

/**
 * The proxy, the processor's name and the last known location.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class d {
    private d() {}

    public static String a(Context context) {
        MainThread.note();
        try {
            return Network.proxySet(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String b() {
        MainThread.note();
        try {
            return Hardware.cpuName();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONObject c(Context context) {
        MainThread.note();
        try {
            return Location.last(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
