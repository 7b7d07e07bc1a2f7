package com.pelorix.mobinfo;

import com.pelorix.mobinfo.values.BuildValues;

/**
 * The kernel release, the baseband and the build id.
 * Looked up by the native library by name; every method returns null rather than throw.
 */
public final class e {
    private e() {}

    public static String a() {
        try {
            return BuildValues.kernelRelease();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String b() {
        try {
            return BuildValues.baseband();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }

    public static String c() {
        try {
            return BuildValues.buildId();
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            return null;
        }
    }
}
