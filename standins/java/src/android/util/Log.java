package android.util;

import quillmar.standins.Framework;

/** The log, kept in memory as logcat keeps it apart from the app's output. */
public final class Log {
    private Log() {}

    public static int w(String tag, String msg) {
        return Framework.log("W/" + tag + ": " + msg);
    }
}
