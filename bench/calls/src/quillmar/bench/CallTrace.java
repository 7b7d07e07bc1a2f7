package quillmar.bench;

/**
 * The call-trace library preloaded into the benchmark's JVM (call_trace.cpp): the calling
 * thread's time in clone() and in ppoll() waits during one call.
 */
final class CallTrace {
    private CallTrace() {}

    /** Loads the preloaded library's natives; false when it is not there. */
    static boolean available() {
        String path = System.getProperty("quillmar.callTrace");
        if (path == null || path.isEmpty()) return false;
        System.load(path);
        return true;
    }

    static native void begin();

    /** {ns in clone, clones, ns waiting in ppoll, waits} since begin(). */
    static native long[] take();
}
