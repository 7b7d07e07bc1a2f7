package android.os;

/**
 * The main thread's looper, and no other: on the host the main thread is the JVM's own "main",
 * where the harness and the test launchers make their calls.
 */
public final class Looper {
    private static final Looper MAIN = new Looper(mainThread());

    private final Thread thread;

    private Looper(Thread thread) {
        this.thread = thread;
    }

    public static Looper getMainLooper() {
        return MAIN;
    }

    /** The looper of this thread: the main one on the main thread, none elsewhere. */
    public static Looper myLooper() {
        return Thread.currentThread() == MAIN.thread ? MAIN : null;
    }

    private static Thread mainThread() {
        Thread main = null;
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.getName().equals("main")
                    && (main == null || thread.getId() < main.getId())) {
                main = thread;
            }
        }
        return main != null ? main : Thread.currentThread();
    }
}
