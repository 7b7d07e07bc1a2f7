package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** Companion class a; its results come from {@link Companions}. */
public final class a {
    private a() {}

    public static JSONObject a(Context context) {
        return Companions.call("a.a", JSONObject.class, context);
    }

    public static String b(Context context) {
        return Companions.call("a.b", String.class, context);
    }

    public static String c(Context context) {
        return Companions.call("a.c", String.class, context);
    }
}
