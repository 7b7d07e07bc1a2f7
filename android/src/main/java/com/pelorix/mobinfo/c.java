package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.values.Memory;
import com.pelorix.mobinfo.values.Wifi;

/**
 * The Wi-Fi MAC and the memory available.
 * Looked up by the native library by name; every method returns null rather than throw.
 */
public final class c {
    private c() {}

    public static String a(Context context) {
        try {
            return Wifi.mac(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String b(Context context) {
        try {
            return Memory.availableKb(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }
}
