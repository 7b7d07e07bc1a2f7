package com.pelorix.mobinfo.values;

import org.json.JSONException;
import org.json.JSONObject;

/** Puts that cannot fail for the keys and values the values code builds. */
final class Json {
    private Json() {}

    static JSONObject put(JSONObject object, String key, Object value) {
        try {
            object.put(key, value);
        } catch (JSONException e) {
            // Only a null key or a non-finite number is refused; neither is put here.
        }
        return object;
    }
}
