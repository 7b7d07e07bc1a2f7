package com.pelorix.mobinfo;

import android.content.Context;
import org.json.JSONArray;

/** Companion class h; its results come from {@link Companions}. */
public final class h {
    private h() {}

    public static JSONArray a(Context context) {
        return Companions.call("h.a", JSONArray.class, context);
    }
}
