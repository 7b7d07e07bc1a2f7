package com.pelorix.mobinfo;

import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.BuildValues;

/**
 * The kernel release, the baseband and the build id.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class e {
    private e() {}

    public static String a() {
        MainThread.note();
        try {
            return BuildValues.kernelRelease();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String b() {
        MainThread.note();
        try {
            return BuildValues.baseband();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String c() {
        MainThread.note();
        try {
            return BuildValues.buildId();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
