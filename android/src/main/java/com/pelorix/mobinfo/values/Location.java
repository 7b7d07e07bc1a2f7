package com.pelorix.mobinfo.values;

import android.annotation.SuppressLint;
import android.annotation.TargetApi;
import android.content.Context;
import android.location.LocationManager;
import android.os.Build;
import com.pelorix.mobinfo.platform.CallScope;
import com.pelorix.mobinfo.platform.Permissions;
import java.util.List;
import org.json.JSONObject;

/** The newest last known fix of any enabled provider; no fix is ever asked for. */
public final class Location {
    private Location() {}

    /**
     * {"lat", "lng", "provider", "time" (ms since the epoch), "mock" ("1" or "0")}, all texts;
     * null without a location permission, with location off, or without a fix.
     */
    public static JSONObject last(Context context) {
        android.location.Location fix = newestFix(context);
        if (fix == null) {
            return null;
        }
        JSONObject result = new JSONObject();
        Json.put(result, "lat", Double.toString(fix.getLatitude()));
        Json.put(result, "lng", Double.toString(fix.getLongitude()));
        Json.put(result, "provider", fix.getProvider() != null ? fix.getProvider() : "");
        Json.put(result, "time", Long.toString(fix.getTime()));
        Json.put(result, "mock", isMock(fix) ? "1" : "0");
        return result;
    }

    /** Whether the newest fix came from a mock provider; null when there is none. */
    public static Boolean lastFixMock(Context context) {
        android.location.Location fix = newestFix(context);
        return fix != null ? isMock(fix) : null;
    }

    /** One scan of the enabled providers per call: "loc" and the mock check share it. */
    private static android.location.Location newestFix(Context context) {
        return CallScope.shared(context, "location.newestFix", () -> scan(context));
    }

    // Permissions.anyLocation, which asks Permissions.granted, decides the calls.
    @SuppressLint("MissingPermission")
    private static android.location.Location scan(Context context) {
        if (!Permissions.anyLocation(context)) {
            return null;
        }
        Object service = context.getSystemService(Context.LOCATION_SERVICE);
        if (!(service instanceof LocationManager)) {
            return null;
        }
        LocationManager locations = (LocationManager) service;
        if (!locations.isLocationEnabled()) {
            return null;
        }
        android.location.Location newest = null;
        List<String> providers = locations.getProviders(true);
        for (int i = 0; providers != null && i < providers.size(); i++) {
            android.location.Location fix;
            try {
                fix = locations.getLastKnownLocation(providers.get(i));
            } catch (SecurityException | IllegalArgumentException e) {
                continue;
            }
            if (fix != null && (newest == null || fix.getTime() > newest.getTime())) {
                newest = fix;
            }
        }
        return newest;
    }

    private static boolean isMock(android.location.Location fix) {
        if (Build.VERSION.SDK_INT >= Build.VERSION_CODES.S) {
            return Api31Impl.isMock(fix);
        }
        return legacyIsMock(fix);
    }

    @SuppressWarnings("deprecation")
    private static boolean legacyIsMock(android.location.Location fix) {
        return fix.isFromMockProvider();
    }

    @TargetApi(Build.VERSION_CODES.S)
    private static final class Api31Impl {
        private Api31Impl() {}

        static boolean isMock(android.location.Location fix) {
            return fix.isMock();
        }
    }
}
