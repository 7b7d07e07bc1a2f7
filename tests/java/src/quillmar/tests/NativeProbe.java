package quillmar.tests;

import android.content.Context;
import org.json.JSONObject;

/**
 * The test-only JNI library: the library's sealing for any text, its text and
 * byte conversions, the "unique" rows written into a given object, and the
 * native heap size.
 */
final class NativeProbe {
    static {
        System.loadLibrary("quillmar-probe");
    }

    private NativeProbe() {}

    static native byte[] seal(String text);

    static native String hexText(byte[] bytes);

    static native byte[] utf8Bytes(String text);

    /** The bytes of the C text, without its NUL; null when there is none. */
    static native byte[] javaStringToCText(String text);

    /** Writes the "unique" rows into target; false when an entry could not be put. */
    static native boolean writeUniqueEntries(JSONObject target, Context context);

    /** Bytes of native heap in use in the whole process. */
    static native long heapInUse();
}
