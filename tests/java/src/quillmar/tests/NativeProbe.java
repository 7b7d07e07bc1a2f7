package quillmar.tests;

/** The test-only JNI library: the library's sealing for any text, and the native heap size. */
final class NativeProbe {
    static {
        System.loadLibrary("quillmar-probe");
    }

    private NativeProbe() {}

    static native byte[] seal(String text);

    /** Bytes of native heap in use in the whole process. */
    static native long heapInUse();
}
