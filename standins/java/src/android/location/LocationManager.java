package android.location;

import java.util.ArrayList;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * The framework description's "location": "enabled" and "last", the last known fix of each
 * provider ("provider", "lat", "lng", "time", "accuracy", "mock"). Reading a fix needs a
 * location permission; with location off there is none.
 */
public class LocationManager {
    LocationManager() {}

    public boolean isLocationEnabled() {
        return Framework.section("location").optBoolean("enabled", false);
    }

    public List<String> getProviders(boolean enabledOnly) {
        Framework.count("getProviders");
        List<String> providers = new ArrayList<>();
        JSONArray last = fixes();
        for (int i = 0; i < last.length(); i++) {
            JSONObject fix = last.optJSONObject(i);
            if (fix != null && (!enabledOnly || isLocationEnabled())) {
                providers.add(fix.optString("provider"));
            }
        }
        return providers;
    }

    public Location getLastKnownLocation(String provider) {
        if (!Framework.grantedAny("android.permission.ACCESS_FINE_LOCATION",
                "android.permission.ACCESS_COARSE_LOCATION")) {
            throw new SecurityException("no location permission");
        }
        if (!isLocationEnabled()) return null;
        JSONArray last = fixes();
        for (int i = 0; i < last.length(); i++) {
            JSONObject fix = last.optJSONObject(i);
            if (fix != null && fix.optString("provider").equals(provider)) return new Location(fix);
        }
        return null;
    }

    private static JSONArray fixes() {
        JSONArray last = Framework.section("location").optJSONArray("last");
        return last != null ? last : new JSONArray();
    }
}
