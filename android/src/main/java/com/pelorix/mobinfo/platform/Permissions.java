package com.pelorix.mobinfo.platform;

import android.content.Context;
import android.content.pm.PackageManager;

/** Runtime and install-time permissions the values read under, by their manifest names. */
public final class Permissions {
    public static final String ACCESS_COARSE_LOCATION = "android.permission.ACCESS_COARSE_LOCATION";
    public static final String ACCESS_FINE_LOCATION = "android.permission.ACCESS_FINE_LOCATION";
    public static final String ACCESS_NETWORK_STATE = "android.permission.ACCESS_NETWORK_STATE";
    public static final String ACCESS_WIFI_STATE = "android.permission.ACCESS_WIFI_STATE";
    public static final String QUERY_ALL_PACKAGES = "android.permission.QUERY_ALL_PACKAGES";
    /** From Android 13: what the data network type needs at least. */
    public static final String READ_BASIC_PHONE_STATE =
            "android.permission.READ_BASIC_PHONE_STATE";
    public static final String READ_PHONE_STATE = "android.permission.READ_PHONE_STATE";

    private Permissions() {}

    /**
     * Whether the app holds permission: the check that every call behind a permission makes
     * first (the methods that then call carry @SuppressLint("MissingPermission") and name it).
     */
    public static boolean granted(Context context, String permission) {
        return context != null
                && context.checkSelfPermission(permission) == PackageManager.PERMISSION_GRANTED;
    }

    /** Either location permission: what Android 9 asks for Wi-Fi names and any last fix. */
    public static boolean anyLocation(Context context) {
        return granted(context, ACCESS_FINE_LOCATION) || granted(context, ACCESS_COARSE_LOCATION);
    }
}
