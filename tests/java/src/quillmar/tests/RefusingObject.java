package quillmar.tests;

import org.json.JSONException;
import org.json.JSONObject;

/** A JSONObject whose put refuses one key, as a full heap can make any put fail. */
final class RefusingObject extends JSONObject {
    private final String refused;

    RefusingObject(String refused) {
        this.refused = refused;
    }

    @Override
    public JSONObject put(String name, Object value) throws JSONException {
        if (name.equals(refused)) throw new JSONException(name + " refused on purpose");
        return super.put(name, value);
    }
}
