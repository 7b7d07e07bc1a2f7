package com.pelorix.mobinfo.checks;

/**
 * What StrictMode's penaltyDeath throws: a RuntimeException caused by a Violation. It is the
 * app's own policy at work (a debug build that forbids disk reads on a thread), not a failure of
 * the value being read, so no reader, check or face may turn it into a missing value. The
 * Violation class is matched by name, as the checks are built without the platform's classes.
 */
public final class StrictModePenalty {
    static final String VIOLATION = "android.os.strictmode.Violation";
    /** Causes looked at: a penalty carries its violation directly. */
    private static final int MAX_DEPTH = 8;

    private StrictModePenalty() {}

    /** Rethrows e when it is a StrictMode penalty; returns otherwise. */
    public static void passOn(Throwable e) {
        if (e instanceof RuntimeException && is(e)) {
            throw (RuntimeException) e;
        }
    }

    static boolean is(Throwable e) {
        Throwable cause = e;
        for (int depth = 0; cause != null && depth < MAX_DEPTH; depth++) {
            for (Class<?> type = cause.getClass(); type != null; type = type.getSuperclass()) {
                if (type.getName().equals(VIOLATION)) {
                    return true;
                }
            }
            cause = cause.getCause() != cause ? cause.getCause() : null;
        }
        return false;
    }
}
