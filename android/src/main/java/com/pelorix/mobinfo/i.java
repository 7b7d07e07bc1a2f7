package com.pelorix.mobinfo;

import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.CallScope;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Apps;
import com.pelorix.mobinfo.values.Hardware;
import com.pelorix.mobinfo.values.Memory;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The battery, the app's processes, the data partition, the chip model and the memory size.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class i {
    private i() {}

    public static JSONObject a() {
        MainThread.note();
        try {
            return Hardware.battery(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static JSONArray b() {
        MainThread.note();
        try {
            return Apps.processes(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String c() {
        MainThread.note();
        try {
            return Hardware.dataPartition();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String d() {
        MainThread.note();
        try {
            return Hardware.chipModel();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    /** The last of a library call's methods that share values ("mem"): the call lets them go. */
    public static String e() {
        MainThread.note();
        try {
            return Memory.totalKb();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        } finally {
            CallScope.end();
        }
    }
}
