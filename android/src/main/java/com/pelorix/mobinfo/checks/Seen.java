package com.pelorix.mobinfo.checks;

/** What one indicator saw: found (with what), absent, or could not look. */
final class Seen {
    static final int FOUND = 1;
    static final int ABSENT = 0;
    static final int UNKNOWN = -1;

    static final Seen NOTHING = new Seen(ABSENT, null);
    static final Seen CANNOT_TELL = new Seen(UNKNOWN, null);

    final int state;
    /** "<kind> <what>", for found only. */
    final String what;

    private Seen(int state, String what) {
        this.state = state;
        this.what = what;
    }

    static Seen found(String what) {
        return new Seen(FOUND, what);
    }

    /** Found when the flag is true, absent when false, cannot tell when null. */
    static Seen when(Boolean flag, String what) {
        if (flag == null) {
            return CANNOT_TELL;
        }
        return flag ? found(what) : NOTHING;
    }
}
