package quillmar.standins;

import android.app.ActivityManager;
import android.content.Context;
import android.hardware.SensorManager;
import android.location.LocationManager;
import android.net.ConnectivityManager;
import android.net.wifi.WifiManager;
import android.telephony.TelephonyManager;

/** What Context.getSystemService gives for each name the stand-ins know; null for others. */
public final class Services {
    private Services() {}

    public static Object get(Context context, String name) {
        if (name == null) return null;
        switch (name) {
            case Context.TELEPHONY_SERVICE:
                return Framework.create(TelephonyManager.class);
            case Context.CONNECTIVITY_SERVICE:
                return Framework.create(ConnectivityManager.class);
            case Context.WIFI_SERVICE:
                return Framework.create(WifiManager.class);
            case Context.LOCATION_SERVICE:
                return Framework.create(LocationManager.class);
            case Context.SENSOR_SERVICE:
                return Framework.create(SensorManager.class);
            case Context.ACTIVITY_SERVICE:
                return Framework.create(ActivityManager.class);
            default:
                return null;
        }
    }
}
