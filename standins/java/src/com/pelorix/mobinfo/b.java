package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONArray;
import org.json.JSONObject;

/** Companion class b; its results come from {@link Companions}. */
public final class b {
    private b() {}

    public static JSONObject a() {
        return Companions.call("b.a", JSONObject.class);
    }

    public static JSONArray b() {
        return Companions.call("b.b", JSONArray.class);
    }

    public static String c(Context context) {
        return Companions.call("b.c", String.class, context);
    }
}
