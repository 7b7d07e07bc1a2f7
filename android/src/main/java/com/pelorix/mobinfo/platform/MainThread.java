package com.pelorix.mobinfo.platform;

import android.os.Looper;
import android.util.Log;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * A call reads files and services and runs commands: on the main thread it holds up the app's
 * frames and input. The companion methods say so once per process in the log, with the
 * module's tag, and go on.
 */
public final class MainThread {
    public static final String TAG = "quillmar";
    private static final AtomicBoolean logged = new AtomicBoolean();

    private MainThread() {}

    /** Logs, the first time a companion method runs on the main thread, that it does. */
    public static void note() {
        if (logged.get()) {
            return;
        }
        try {
            Looper main = Looper.getMainLooper();
            if (main != null && Looper.myLooper() == main && logged.compareAndSet(false, true)) {
                Log.w(TAG, "getPostParamForQuillmar runs on the main thread: it reads files and"
                        + " runs commands, call it on a worker thread");
            }
        } catch (RuntimeException | LinkageError e) {
            StrictModePenalty.passOn(e);
        }
    }
}
