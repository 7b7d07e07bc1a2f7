package com.pelorix.mobinfo;

import org.json.JSONArray;
import org.json.JSONObject;

/** Companion class i without its methods c and e. */
public final class i {
    private i() {}

    public static JSONObject a() {
        return Companions.call("i.a", JSONObject.class);
    }

    public static JSONArray b() {
        return Companions.call("i.b", JSONArray.class);
    }

    public static String d() {
        return Companions.call("i.d", String.class);
    }
}
