package com.pelorix.mobinfo;


/** Companion class e; its results come from {@link Companions}. */
public final class e {
    private e() {}

    public static String a() {
        return Companions.call("e.a", String.class);
    }

    public static String b() {
        return Companions.call("e.b", String.class);
    }

    public static String c() {
        return Companions.call("e.c", String.class);
    }
}
