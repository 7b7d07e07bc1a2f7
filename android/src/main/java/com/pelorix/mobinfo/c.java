package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Memory;
import com.pelorix.mobinfo.values.Wifi;

/**
 * The Wi-Fi MAC and the memory available.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class c {
    private c() {}

    public static String a(Context context) {
        MainThread.note();
        try {
            return Wifi.mac(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String b(Context context) {
        MainThread.note();
        try {
            return Memory.availableKb(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
