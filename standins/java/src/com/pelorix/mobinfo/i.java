package com.pelorix.mobinfo;

import org.json.JSONArray;
import org.json.JSONObject;

/** Companion class i; its results come from {@link Companions}. */
public final class i {
    private i() {}

    public static JSONObject a() {
        return Companions.call("i.a", JSONObject.class);
    }

    public static JSONArray b() {
        return Companions.call("i.b", JSONArray.class);
    }

    public static String c() {
        return Companions.call("i.c", String.class);
    }

    public static String d() {
        return Companions.call("i.d", String.class);
    }

    public static String e() {
        return Companions.call("i.e", String.class);
    }
}
