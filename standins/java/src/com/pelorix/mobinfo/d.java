package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONObject;

/** Companion class d; its results come from {@link Companions}. */
public final class d {
    private d() {}

    public static String a(Context context) {
        return Companions.call("d.a", String.class, context);
    }

    public static String b() {
        return Companions.call("d.b", String.class);
    }

    public static JSONObject c(Context context) {
        return Companions.call("d.c", JSONObject.class, context);
    }
}
