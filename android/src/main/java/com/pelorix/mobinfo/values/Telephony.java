package com.pelorix.mobinfo.values;

import android.annotation.SuppressLint;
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

    /**
     * {"a": IMEI, "b": MEID}, each REFUSED when the platform does not give it. Asked with
     * READ_PHONE_STATE on every release: from Android 10 the platform gives them only to
     * privileged apps, device and profile owners, carrier-privileged apps and the default SMS
     * app, and throws to the rest.
     */
    public static JSONObject identifiers(Context context) {
        TelephonyManager phone = manager(context);
        String[] identifiers = phone != null
                && Permissions.granted(context, Permissions.READ_PHONE_STATE)
                ? readIdentifiers(phone) : new String[2];
        JSONObject result = new JSONObject();
        Json.put(result, "a", orRefused(identifiers[0]));
        Json.put(result, "b", orRefused(identifiers[1]));
        return result;
    }

    /** The registered operator's name, "" when none (or no telephony). */
    public static String operatorName(Context context) {
        TelephonyManager phone = manager(context);
        String name = phone != null ? phone.getNetworkOperatorName() : null;
        return name != null ? name : "";
    }

    /**
     * The data network type's name ("LTE", "NR", "UNKNOWN"). Needs READ_PHONE_STATE, or from
     * Android 13 READ_BASIC_PHONE_STATE; before Android 11 the older getNetworkType gives it
     * without. REFUSED when refused.
     */
    public static String networkTypeName(Context context) {
        TelephonyManager phone = manager(context);
        if (phone == null) {
            return REFUSED;
        }
        if (mayReadNetworkType(context)) {
            Integer type = dataNetworkType(phone);
            return type != null ? typeName(type) : REFUSED;
        }
        if (Build.VERSION.SDK_INT < Build.VERSION_CODES.R) {
            return typeName(legacyNetworkType(phone));
        }
        return REFUSED;
    }

    private static boolean mayReadNetworkType(Context context) {
        return Permissions.granted(context, Permissions.READ_PHONE_STATE)
                || (Build.VERSION.SDK_INT >= Build.VERSION_CODES.TIRAMISU
                        && Permissions.granted(context, Permissions.READ_BASIC_PHONE_STATE));
    }

    static String typeName(int type) {
        return type >= 0 && type < NETWORK_TYPES.length ? NETWORK_TYPES[type]
                                                       : Integer.toString(type);
    }

    /**
     * {IMEI, MEID}, null where not given. The platform refuses both by one rule: once the IMEI
     * is refused, the MEID is not asked. Permissions.granted(READ_PHONE_STATE) in identifiers()
     * decides the calls.
     */
    @SuppressLint("MissingPermission")
    private static String[] readIdentifiers(TelephonyManager phone) {
        String[] identifiers = new String[2];
        try {
            identifiers[0] = phone.getImei();
            identifiers[1] = phone.getMeid();
        } catch (SecurityException e) {
            // Not a privileged app, owner, carrier-privileged app or the default SMS app.
        }
        return identifiers;
    }

    // Permissions.granted in mayReadNetworkType() decides the call.
    @SuppressLint("MissingPermission")
    private static Integer dataNetworkType(TelephonyManager phone) {
        try {
            return phone.getDataNetworkType();
        } catch (SecurityException e) {
            return null;
        }
    }

    /** Below Android 11, where the platform does not ask for READ_PHONE_STATE yet. */
    @SuppressWarnings("deprecation")
    @SuppressLint("MissingPermission")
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
