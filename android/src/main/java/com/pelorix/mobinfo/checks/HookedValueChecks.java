package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.frame;
import static com.pelorix.mobinfo.checks.Indicators.turnedNative;

import org.json.JSONObject;

/**
 * Whether the framework methods that give a value look hooked, by reflection on public API
 * classes only. Xposed and Frida's Java bridge
 * turn a method they replace into a native one; none of these methods is native on a stock
 * build. Hook frames on the stack of this very call mean the app's own code runs hooked.
 */
public final class HookedValueChecks {
    static final String APP = "xposedApp";
    static final String IMEI = "xposedImei";
    static final String SERIAL = "xposedSerial";
    static final String SSID = "xposedSsid";
    static final String MAC = "xposedMac";
    static final String ADDRESS = "xposedAddress";
    static final String ANDROID_ID = "xposedAndroidId";
    static final String IMSI = "xposedImsi";
    static final String LATITUDE = "xposedLatitude";
    static final String LONGITUDE = "xposedLongitude";

    static final String CONTEXT_WRAPPER = "android.content.ContextWrapper";
    static final String TELEPHONY = "android.telephony.TelephonyManager";
    static final String WIFI_INFO = "android.net.wifi.WifiInfo";
    static final String INTERFACE = "java.net.NetworkInterface";
    static final String LOCATION = "android.location.Location";
    static final String LOCATION_MANAGER = "android.location.LocationManager";

    static final Indicator[] TABLE = {
        frame(APP, "de.robv.android.xposed."),
        frame(APP, "org.lsposed.lspd."),
        frame(APP, "com.elderdrivers.riru.edxp."),
        frame(APP, "com.saurik.substrate."),
        // Public classes only: reflection on the platform's hidden ones (ApplicationPackageManager,
        // ContextImpl) is refused or reported from Android 9, and StrictMode may kill the app for it.
        turnedNative(APP, CONTEXT_WRAPPER, "getPackageName"),
        turnedNative(APP, CONTEXT_WRAPPER, "getApplicationInfo"),
        turnedNative(APP, CONTEXT_WRAPPER, "getPackageManager"),

        turnedNative(IMEI, TELEPHONY, "getDeviceId"),
        turnedNative(IMEI, TELEPHONY, "getDeviceId", "int"),
        turnedNative(IMEI, TELEPHONY, "getImei"),
        turnedNative(IMEI, TELEPHONY, "getImei", "int"),
        turnedNative(IMEI, TELEPHONY, "getMeid"),

        turnedNative(SERIAL, "android.os.Build", "getSerial"),

        turnedNative(SSID, WIFI_INFO, "getSSID"),
        turnedNative(SSID, "android.net.wifi.WifiManager", "getConnectionInfo"),

        turnedNative(MAC, WIFI_INFO, "getMacAddress"),
        turnedNative(MAC, INTERFACE, "getHardwareAddress"),

        turnedNative(ADDRESS, WIFI_INFO, "getIpAddress"),
        turnedNative(ADDRESS, INTERFACE, "getInetAddresses"),
        turnedNative(ADDRESS, "android.bluetooth.BluetoothAdapter", "getAddress"),

        turnedNative(ANDROID_ID, "android.provider.Settings$Secure", "getString",
                "android.content.ContentResolver", "java.lang.String"),

        turnedNative(IMSI, TELEPHONY, "getSubscriberId"),

        turnedNative(LATITUDE, LOCATION, "getLatitude"),
        turnedNative(LATITUDE, LOCATION_MANAGER, "getLastKnownLocation", "java.lang.String"),

        turnedNative(LONGITUDE, LOCATION, "getLongitude"),
        turnedNative(LONGITUDE, LOCATION_MANAGER, "getLastKnownLocation", "java.lang.String"),
    };

    private HookedValueChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }
}
