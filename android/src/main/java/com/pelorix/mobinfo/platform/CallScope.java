package com.pelorix.mobinfo.platform;

import android.content.Context;
import java.util.HashMap;
import java.util.Map;
import java.util.function.Supplier;

/**
 * Framework values that several companion methods of one library call need (the Wi-Fi
 * connection, the newest last known fix): each is asked once per call and shared, where every
 * method used to ask again. A call begins with a.a, the first companion method the library
 * calls; the values belong to that call's thread and context and are never kept longer than
 * LIFETIME_NANOS, so a caller of the companion methods themselves gets values at most that old.
 * One call's values are kept at a time: a call on another thread starts its own.
 */
public final class CallScope {
    static final long LIFETIME_NANOS = 10_000_000_000L;
    private static final Object NONE = new Object();
    private static volatile CallScope current;

    private final Thread thread = Thread.currentThread();
    private final Context context;
    private final long startedAt = System.nanoTime();
    private final Map<String, Object> values = new HashMap<>();

    private CallScope(Context context) {
        this.context = context;
    }

    /** A library call begins: nothing read before it is shared with it. */
    public static void begin(Context context) {
        current = new CallScope(context);
    }

    /**
     * The value that read gives, asked once per call and context; null values are kept too.
     * Without a context nothing is kept: each reader then answers for itself.
     */
    @SuppressWarnings("unchecked")
    public static <T> T shared(Context context, String name, Supplier<T> read) {
        if (context == null) {
            return read.get();
        }
        CallScope scope = of(context);
        Object value = scope.values.get(name);
        if (value == null) {
            T fresh = read.get();
            scope.values.put(name, fresh != null ? fresh : NONE);
            return fresh;
        }
        return value == NONE ? null : (T) value;
    }

    private static CallScope of(Context context) {
        CallScope scope = current;
        if (scope == null || scope.thread != Thread.currentThread() || scope.context != context
                || System.nanoTime() - scope.startedAt > LIFETIME_NANOS) {
            scope = new CallScope(context);
            current = scope;
        }
        return scope;
    }
}
