package com.pelorix.mobinfo.platform;

import android.content.Context;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.Map;
import java.util.function.Supplier;

/**
 * What several companion methods of one library call read: the Wi-Fi connection, the newest
 * last known fix, the files under /proc. Each is read once per call and shared, where every
 * method used to read it again. A call begins with a.a, the first companion method the library
 * calls, and its values belong to that call's thread; framework values to the Context they were
 * asked with. They are let go at i.e, the last of the call's companion methods that read them,
 * and dropped when the thread begins another call, when a call begins on another thread, and
 * LIFETIME_NANOS after the call began. Outside a call (a companion method
 * called on its own, another thread) every read is the reader's own.
 */
public final class CallScope {
    static final long LIFETIME_NANOS = 10_000_000_000L;
    private static final Object NONE = new Object();
    /** The key of the values that do not depend on a Context. */
    private static final Object PROCESS = new Object();
    private static volatile CallScope current;

    private final Thread thread = Thread.currentThread();
    private final long startedAt = System.nanoTime();
    private final Map<Object, Map<String, Object>> values = new IdentityHashMap<>();

    private CallScope() {}

    /** A library call begins on this thread: nothing read before it is shared with it. */
    public static void begin() {
        current = new CallScope();
    }

    /**
     * The library call on this thread has made its last companion call that shares values:
     * they are let go (the process's maps can be large), not kept until the next call.
     */
    public static void end() {
        CallScope scope = current;
        if (scope != null && scope.thread == Thread.currentThread()) {
            current = null;
        }
    }

    /** The framework value that read gives for context, read once per call (null included). */
    public static <T> T shared(Context context, String name, Supplier<T> read) {
        return shared(context != null ? context : PROCESS, name, read);
    }

    /** A value of the process (a file under /proc), read once per call. */
    public static <T> T sharedInProcess(String name, Supplier<T> read) {
        return shared(PROCESS, name, read);
    }

    @SuppressWarnings("unchecked")
    private static <T> T shared(Object owner, String name, Supplier<T> read) {
        CallScope scope = current;
        if (scope == null || scope.thread != Thread.currentThread()
                || System.nanoTime() - scope.startedAt > LIFETIME_NANOS) {
            return read.get();
        }
        Map<String, Object> owned = scope.values.computeIfAbsent(owner, o -> new HashMap<>());
        Object value = owned.get(name);
        if (value == null) {
            T fresh = read.get();
            owned.put(name, fresh != null ? fresh : NONE);
            return fresh;
        }
        return value == NONE ? null : (T) value;
    }
}
