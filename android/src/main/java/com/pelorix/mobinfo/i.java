package com.pelorix.mobinfo;

import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.values.Apps;
import com.pelorix.mobinfo.values.Hardware;
import com.pelorix.mobinfo.values.Memory;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The battery, the app's processes, the data partition, the chip model and the memory size.
 * Looked up by the native library by name; every method returns null rather than throw.
 */
public final class i {
    private i() {}

    public static JSONObject a() {
        try {
            return Hardware.battery(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static JSONArray b() {
        try {
            return Apps.processes(AppContext.get());
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String c() {
        try {
            return Hardware.dataPartition();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String d() {
        try {
            return Hardware.chipModel();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String e() {
        try {
            return Memory.totalKb();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }
}
