package android.location;

import org.json.JSONObject;

public class Location {
    private final JSONObject fix;

    Location(JSONObject fix) {
        this.fix = fix;
    }

    public String getProvider() {
        return fix.optString("provider");
    }

    public double getLatitude() {
        return fix.optDouble("lat", 0);
    }

    public double getLongitude() {
        return fix.optDouble("lng", 0);
    }

    public long getTime() {
        return fix.optLong("time", 0);
    }

    public float getAccuracy() {
        return (float) fix.optDouble("accuracy", 0);
    }

    @Deprecated
    public boolean isFromMockProvider() {
        return fix.optBoolean("mock", false);
    }

    public boolean isMock() {
        return fix.optBoolean("mock", false);
    }
}
