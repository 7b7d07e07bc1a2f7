package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.values.Hardware;
import com.pelorix.mobinfo.values.Location;
import com.pelorix.mobinfo.values.Network;
import org.json.JSONObject;

/**
 * The proxy, the processor's name and the last known location.
 * Looked up by the native library by name; every method returns null rather than throw.
 */
public final class d {
    private d() {}

    public static String a(Context context) {
        try {
            return Network.proxySet(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String b() {
        try {
            return Hardware.cpuName();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static JSONObject c(Context context) {
        try {
            return Location.last(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }
}
