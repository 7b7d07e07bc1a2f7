package android.net.wifi;

import quillmar.standins.Framework;

/** The framework description's "wifi"; the connection needs ACCESS_WIFI_STATE. */
public class WifiManager {
    WifiManager() {}

    public boolean isWifiEnabled() {
        return Framework.section("wifi").optBoolean("enabled", false);
    }

    @Deprecated
    public WifiInfo getConnectionInfo() {
        Framework.count("getConnectionInfo");
        Framework.require("android.permission.ACCESS_WIFI_STATE");
        return new WifiInfo(Framework.section("wifi"));
    }
}
