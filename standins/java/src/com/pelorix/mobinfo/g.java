package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** Companion class g; its results come from {@link Companions}. */
public final class g {
    private g() {}

    public static JSONObject a(
            Context context, String s1, String s2, String s3, String s4, String s5) {
        return Companions.call("g.a", JSONObject.class, context, s1, s2, s3, s4, s5);
    }

    public static JSONObject b(Context context, String s1, String s2, String s3) {
        return Companions.call("g.b", JSONObject.class, context, s1, s2, s3);
    }

    public static JSONObject c(String s1, String s2, String s3, String s4, String s5, String s6) {
        return Companions.call("g.c", JSONObject.class, s1, s2, s3, s4, s5, s6);
    }

    public static String d(Context context) {
        return Companions.call("g.d", String.class, context);
    }

    public static String e(Context context) {
        return Companions.call("g.e", String.class, context);
    }

    public static JSONObject f(Context context, String s1, String s2, String s3,
            String s4, String s5, String s6, String s7) {
        return Companions.call(
                "g.f", JSONObject.class, context, s1, s2, s3, s4, s5, s6, s7);
    }
}
