package com.pelorix.mobinfo.values;

import android.annotation.SuppressLint;
import android.content.Context;
import android.location.LocationManager;
import android.net.wifi.SupplicantState;
import android.net.wifi.WifiInfo;
import android.net.wifi.WifiManager;
import android.os.Build;
import com.pelorix.mobinfo.checks.CheckEnv;
import com.pelorix.mobinfo.platform.CallScope;
import com.pelorix.mobinfo.platform.FileText;
import com.pelorix.mobinfo.platform.Permissions;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.regex.Pattern;
import org.json.JSONObject;

/**
 * The Wi-Fi MAC and connection. The platform withholds the SSID and BSSID without location
 * (the permission and the setting), the MAC from apps since Android 6 through WifiInfo and
 * since Android 11 through the interfaces too.
 */
public final class Wifi {
    /** The platform's own refused value of an SSID; of a MAC, CheckEnv.HIDDEN_MAC. */
    public static final String UNKNOWN_SSID = "<unknown ssid>";
    private static final String INTERFACE = "wlan0";
    private static final Pattern MAC = Pattern.compile("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}");

    private Wifi() {}

    /** The Wi-Fi interface's MAC, CheckEnv.HIDDEN_MAC where the platform hides it. */
    public static String mac(Context context) {
        if (Build.VERSION.SDK_INT < Build.VERSION_CODES.R) {
            String fromInterface = interfaceMac();
            if (fromInterface != null) {
                return fromInterface;
            }
        }
        WifiInfo info = connection(context);
        String fromInfo = info != null ? info.getMacAddress() : null;
        return isMac(fromInfo)
                ? fromInfo.toLowerCase(java.util.Locale.ROOT) : CheckEnv.HIDDEN_MAC;
    }

    /** The connected network's name without quotes; UNKNOWN_SSID when withheld or none. */
    public static String ssid(Context context) {
        WifiInfo info = locatedConnection(context);
        String ssid = info != null ? info.getSSID() : null;
        if (ssid == null) {
            return UNKNOWN_SSID;
        }
        return ssid.length() >= 2 && ssid.startsWith("\"") && ssid.endsWith("\"")
                ? ssid.substring(1, ssid.length() - 1) : ssid;
    }

    /** The access point's MAC; CheckEnv.HIDDEN_MAC when withheld, "" when not connected. */
    public static String bssid(Context context) {
        if (!mayLocate(context)) {
            return CheckEnv.HIDDEN_MAC;
        }
        WifiInfo info = connection(context);
        String bssid = info != null ? info.getBSSID() : null;
        return bssid != null ? bssid : "";
    }

    /**
     * One entry per name: "BSSID", "nIpAddress", "MacAddress", "NetworkId", "LinkSpeed", "Rssi",
     * "SupplicantState"; "" for a name it does not know and for all without ACCESS_WIFI_STATE.
     */
    public static JSONObject info(Context context, String... names) {
        WifiInfo info = connection(context);
        JSONObject result = new JSONObject();
        for (String name : names) {
            if (name != null) {
                Json.put(result, name, info != null ? entry(context, info, name) : "");
            }
        }
        return result;
    }

    /** "nIpAddress" is WifiInfo's own packed address, which the platform still fills. */
    @SuppressWarnings("deprecation")
    private static String entry(Context context, WifiInfo info, String name) {
        switch (name) {
            case "BSSID":
                return bssid(context);
            case "nIpAddress":
                return ipv4(info.getIpAddress());
            case "MacAddress":
                String mac = info.getMacAddress();
                return mac != null ? mac : "";
            case "NetworkId":
                return Integer.toString(info.getNetworkId());
            case "LinkSpeed":
                return Integer.toString(info.getLinkSpeed());
            case "Rssi":
                return Integer.toString(info.getRssi());
            case "SupplicantState":
                SupplicantState state = info.getSupplicantState();
                return state != null ? state.name() : "";
            default:
                return "";
        }
    }

    /** WifiInfo packs the address little-endian: 0x1701a8c0 is 192.168.1.23. */
    static String ipv4(int packed) {
        return (packed & 0xff) + "." + ((packed >>> 8) & 0xff) + "." + ((packed >>> 16) & 0xff)
                + "." + ((packed >>> 24) & 0xff);
    }

    /** The location permission the release asks for Wi-Fi names, and location turned on. */
    static boolean mayLocate(Context context) {
        boolean permission = Build.VERSION.SDK_INT >= Build.VERSION_CODES.Q
                ? Permissions.granted(context, Permissions.ACCESS_FINE_LOCATION)
                : Permissions.anyLocation(context);
        if (!permission) {
            return false;
        }
        Object service = context.getSystemService(Context.LOCATION_SERVICE);
        return service instanceof LocationManager
                && ((LocationManager) service).isLocationEnabled();
    }

    private static WifiInfo locatedConnection(Context context) {
        return mayLocate(context) ? connection(context) : null;
    }

    /** The current connection, or null without ACCESS_WIFI_STATE or Wi-Fi; once per call. */
    private static WifiInfo connection(Context context) {
        return CallScope.shared(context, "wifi.connection", () -> readConnection(context));
    }

    // Permissions.granted(ACCESS_WIFI_STATE) decides the call; without location the platform
    // withholds the SSID and BSSID, which mayLocate() asks first.
    @SuppressWarnings("deprecation")
    @SuppressLint("MissingPermission")
    private static WifiInfo readConnection(Context context) {
        if (!Permissions.granted(context, Permissions.ACCESS_WIFI_STATE)) {
            return null;
        }
        Context app = context.getApplicationContext();
        Object service = (app != null ? app : context).getSystemService(Context.WIFI_SERVICE);
        return service instanceof WifiManager ? ((WifiManager) service).getConnectionInfo() : null;
    }

    /** Before Android 11: the interface's address, from the interface list or sysfs. */
    private static String interfaceMac() {
        try {
            NetworkInterface face = NetworkInterface.getByName(INTERFACE);
            byte[] address = face != null ? face.getHardwareAddress() : null;
            if (address != null && address.length == 6) {
                StringBuilder text = new StringBuilder();
                for (byte b : address) {
                    text.append(text.length() > 0 ? ":" : "")
                            .append(String.format("%02x", b & 0xff));
                }
                return text.toString();
            }
        } catch (SocketException e) {
            // Try the interface's sysfs file below.
        }
        String fromFile = FileText.firstLine("/sys/class/net/" + INTERFACE + "/address");
        return isMac(fromFile) && !fromFile.equals("00:00:00:00:00:00")
                ? fromFile.toLowerCase(java.util.Locale.ROOT) : null;
    }

    static boolean isMac(String text) {
        return text != null && MAC.matcher(text).matches();
    }
}
