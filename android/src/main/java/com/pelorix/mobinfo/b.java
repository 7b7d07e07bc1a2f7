package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.RootChecks;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AndroidCheckEnv;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Network;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * Addresses, DNS servers and the root check.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class b {
    private b() {}

    public static JSONObject a() {
        MainThread.note();
        try {
            return Network.addresses(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONArray b() {
        MainThread.note();
        try {
            return Network.dnsServers(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String c(Context context) {
        MainThread.note();
        try {
            return RootChecks.run(new AndroidCheckEnv(AppContext.remember(context)));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
