package android.os;

import quillmar.standins.Framework;

public final class Debug {
    Debug() {}

    public static boolean isDebuggerConnected() {
        return Framework.section("app").optBoolean("debuggerConnected", false);
    }
}
