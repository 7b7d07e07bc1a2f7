package android.telephony;

import android.os.Build;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * The framework description's "telephony": "imei", "meid", "operatorName", "networkType"
 * (a NETWORK_TYPE_* number), "identifierAccess", under the platform's permission rules.
 */
public class TelephonyManager {
    TelephonyManager() {}

    /**
     * READ_PHONE_STATE up to API 28; from 29 on READ_PRIVILEGED_PHONE_STATE, or READ_PHONE_STATE
     * for the apps the platform lets read them ("identifierAccess": a device or profile owner,
     * a carrier-privileged app, the default SMS app).
     */
    public String getImei() {
        requireDeviceIdentifiers();
        return text("imei");
    }

    public String getMeid() {
        requireDeviceIdentifiers();
        return text("meid");
    }

    @Deprecated
    public String getDeviceId() {
        requireDeviceIdentifiers();
        return text("imei");
    }

    public String getSubscriberId() {
        requireDeviceIdentifiers();
        return text("imsi");
    }

    public String getNetworkOperatorName() {
        String name = text("operatorName");
        return name == null ? "" : name;
    }

    /** READ_PHONE_STATE, or from API 33 READ_BASIC_PHONE_STATE. */
    public int getDataNetworkType() {
        if (Build.VERSION.SDK_INT < 33
                || !Framework.granted("android.permission.READ_BASIC_PHONE_STATE")) {
            Framework.require("android.permission.READ_PHONE_STATE");
        }
        return telephony().optInt("networkType", 0);
    }

    /** Needs READ_PHONE_STATE from API 30 on. */
    @Deprecated
    public int getNetworkType() {
        if (Build.VERSION.SDK_INT >= 30) Framework.require("android.permission.READ_PHONE_STATE");
        return telephony().optInt("networkType", 0);
    }

    private static void requireDeviceIdentifiers() {
        if (Build.VERSION.SDK_INT < 29 || telephony().optBoolean("identifierAccess", false)) {
            Framework.require("android.permission.READ_PHONE_STATE");
        } else {
            Framework.require("android.permission.READ_PRIVILEGED_PHONE_STATE");
        }
    }

    private static JSONObject telephony() {
        return Framework.section("telephony");
    }

    private static String text(String name) {
        return telephony().has(name) ? telephony().optString(name) : null;
    }
}
