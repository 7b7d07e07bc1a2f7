package com.pelorix.mobinfo.values;

import android.content.Context;
import android.os.Build;
import android.telephony.TelephonyManager;
import com.pelorix.mobinfo.platform.Permissions;
import org.json.JSONObject;

/** The phone's identifiers, operator and data network type. */
public final class Telephony {
    /** What a refused or missing identifier reads as. */
    public static final String REFUSED = "";

    /** TelephonyManager.NETWORK_TYPE_* by number; 19 is not published. */
    private static final String[] NETWORK_TYPES = {
        "UNKNOWN", "GPRS", "EDGE", "UMTS", "CDMA", "EVDO_0", "EVDO_A", "1xRTT", "HSDPA", "HSUPA",
        "HSPA", "IDEN", "EVDO_B", "LTE", "EHRPD", "HSPAP", "GSM", "TD_SCDMA", "IWLAN", "LTE_CA",
        "NR",
    };

    private Telephony() {}

    /** {"a": IMEI, "b": MEID}, each REFUSED when the platform does not give it. */
    public static JSONObject identifiers(Context context) {
        TelephonyManager phone = manager(context);
        boolean allowed = phone != null && Permissions.granted(context, identifierPermission());
        JSONObject result = new JSONObject();
        Json.put(result, "a", allowed ? orRefused(imei(phone)) : REFUSED);
        Json.put(result, "b", allowed ? orRefused(meid(phone)) : REFUSED);
        return result;
    }

    /** The registered operator's name, "" when none (or no telephony). */
    public static String operatorName(Context context) {
        TelephonyManager phone = manager(context);
        String name = phone != null ? phone.getNetworkOperatorName() : null;
        return name != null ? name : "";
    }

    /**
     * The data network type's name ("LTE", "NR", "UNKNOWN"). Needs READ_PHONE_STATE; before
     * Android 11 the older getNetworkType gives it without. REFUSED when refused.
     */
    public static String networkTypeName(Context context) {
        TelephonyManager phone = manager(context);
        if (phone == null) {
            return REFUSED;
        }
        if (Permissions.granted(context, Permissions.READ_PHONE_STATE)) {
            return typeName(phone.getDataNetworkType());
        }
        if (Build.VERSION.SDK_INT < Build.VERSION_CODES.R) {
            return typeName(legacyNetworkType(phone));
        }
        return REFUSED;
    }

    static String typeName(int type) {
        return type >= 0 && type < NETWORK_TYPES.length ? NETWORK_TYPES[type]
                                                       : Integer.toString(type);
    }

    /** From Android 10 device identifiers are for privileged apps only. */
    private static String identifierPermission() {
        return Build.VERSION.SDK_INT >= Build.VERSION_CODES.Q
                ? Permissions.READ_PRIVILEGED_PHONE_STATE : Permissions.READ_PHONE_STATE;
    }

    private static String imei(TelephonyManager phone) {
        try {
            return phone.getImei();
        } catch (SecurityException e) {
            return null;
        }
    }

    private static String meid(TelephonyManager phone) {
        try {
            return phone.getMeid();
        } catch (SecurityException e) {
            return null;
        }
    }

    @SuppressWarnings("deprecation")
    private static int legacyNetworkType(TelephonyManager phone) {
        return phone.getNetworkType();
    }

    private static String orRefused(String value) {
        return value != null ? value : REFUSED;
    }

    private static TelephonyManager manager(Context context) {
        Object service =
                context != null ? context.getSystemService(Context.TELEPHONY_SERVICE) : null;
        return service instanceof TelephonyManager ? (TelephonyManager) service : null;
    }
}
