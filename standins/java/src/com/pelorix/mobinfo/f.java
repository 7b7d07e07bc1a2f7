package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** Companion class f; its results come from {@link Companions}. */
public final class f {
    private f() {}

    public static JSONObject a(Context context, String s1, String s2, String s3) {
        return Companions.call("f.a", JSONObject.class, context, s1, s2, s3);
    }

    public static JSONObject b(Context context, String s1, String s2, String s3, String s4,
            String s5, String s6, String s7, String s8, String s9, String s10) {
        return Companions.call(
                "f.b", JSONObject.class, context, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10);
    }

    public static JSONObject c(Context context, String s1, String s2, String s3, String s4,
            String s5, String s6, String s7, String s8, String s9, String s10) {
        return Companions.call(
                "f.c", JSONObject.class, context, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10);
    }
}
