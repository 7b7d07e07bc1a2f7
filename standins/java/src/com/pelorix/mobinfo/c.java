package com.pelorix.mobinfo;

import android.content.Context;

/** Companion class c; its results come from {@link Companions}. */
public final class c {
    private c() {}

    public static String a(Context context) {
        return Companions.call("c.a", String.class, context);
    }

    public static String b(Context context) {
        return Companions.call("c.b", String.class, context);
    }
}
