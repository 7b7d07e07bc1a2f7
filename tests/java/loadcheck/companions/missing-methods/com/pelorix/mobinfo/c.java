package com.pelorix.mobinfo;

import android.content.Context;

/** Companion class c without its method b. */
public final class c {
    private c() {}

    public static String a(Context context) {
        return Companions.call("c.a", String.class, context);
    }
}
