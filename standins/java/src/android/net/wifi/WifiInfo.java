package android.net.wifi;

import android.net.TransportInfo;
import android.os.Build;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * A connection as the platform hands it to the app: the SSID quoted; SSID, BSSID and (from API
 * 29) the network id withheld without the location permission or with location off; the MAC
 * withheld without LOCAL_MAC_ADDRESS.
 */
public class WifiInfo implements TransportInfo {
    private static final String UNKNOWN_SSID = "<unknown ssid>";
    private static final String DEFAULT_MAC = "02:00:00:00:00:00";

    private final JSONObject wifi;
    private final boolean connected;
    private final boolean located;

    WifiInfo(JSONObject wifi) {
        this.wifi = wifi;
        connected = wifi.optBoolean("enabled", false) && wifi.has("ssid");
        boolean permission = Build.VERSION.SDK_INT >= 29
                ? Framework.granted("android.permission.ACCESS_FINE_LOCATION")
                : Framework.grantedAny("android.permission.ACCESS_FINE_LOCATION",
                        "android.permission.ACCESS_COARSE_LOCATION");
        located = permission && Framework.section("location").optBoolean("enabled", false);
    }

    public String getSSID() {
        return connected && located ? "\"" + wifi.optString("ssid") + "\"" : UNKNOWN_SSID;
    }

    public String getBSSID() {
        if (!connected) return null;
        return located ? wifi.optString("bssid", DEFAULT_MAC) : DEFAULT_MAC;
    }

    public String getMacAddress() {
        return Framework.granted("android.permission.LOCAL_MAC_ADDRESS")
                ? wifi.optString("mac", DEFAULT_MAC) : DEFAULT_MAC;
    }

    /** Little-endian, as the platform packs it; 0 when not connected. */
    @Deprecated
    public int getIpAddress() {
        if (!connected) return 0;
        String[] parts = wifi.optString("ip", "0.0.0.0").split("\\.");
        int address = 0;
        for (int i = 0; i < 4 && i < parts.length; i++) {
            address |= (Integer.parseInt(parts[i]) & 0xff) << (8 * i);
        }
        return address;
    }

    public int getNetworkId() {
        if (!connected || (Build.VERSION.SDK_INT >= 29 && !located)) return -1;
        return wifi.optInt("networkId", -1);
    }

    public int getLinkSpeed() {
        return connected ? wifi.optInt("linkSpeed", -1) : -1;
    }

    public int getRssi() {
        return connected ? wifi.optInt("rssi", -127) : -127;
    }

    public SupplicantState getSupplicantState() {
        if (!connected) return SupplicantState.DISCONNECTED;
        try {
            return SupplicantState.valueOf(wifi.optString("state", "COMPLETED"));
        } catch (IllegalArgumentException e) {
            return SupplicantState.UNINITIALIZED;
        }
    }
}
