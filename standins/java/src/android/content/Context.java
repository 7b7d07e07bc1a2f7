package android.content;

import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import android.content.res.Resources;
import java.io.File;
import quillmar.standins.Framework;
import quillmar.standins.Services;

/**
 * The part of the app's context that the native library and the module call. The members the
 * module added answer from the device's framework description, so that a subclass needs to
 * give only the app's own values.
 */
public abstract class Context {
    public static final String ACTIVITY_SERVICE = "activity";
    public static final String CONNECTIVITY_SERVICE = "connectivity";
    public static final String LOCATION_SERVICE = "location";
    public static final String SENSOR_SERVICE = "sensor";
    public static final String TELEPHONY_SERVICE = "phone";
    public static final String WIFI_SERVICE = "wifi";

    public Context() {}

    public abstract String getPackageName();

    public abstract PackageManager getPackageManager();

    public abstract ApplicationInfo getApplicationInfo();

    /** With a null receiver nothing is registered; the sticky intent is returned. */
    public abstract Intent registerReceiver(BroadcastReceiver receiver, IntentFilter filter);

    public abstract Resources getResources();

    public abstract File getFilesDir();

    public Context getApplicationContext() {
        return this;
    }

    public Object getSystemService(String name) {
        return Services.get(this, name);
    }

    public int checkSelfPermission(String permission) {
        return Framework.granted(permission)
                ? PackageManager.PERMISSION_GRANTED : PackageManager.PERMISSION_DENIED;
    }

    public ContentResolver getContentResolver() {
        return new ContentResolver(this) {};
    }

    public ClassLoader getClassLoader() {
        return Context.class.getClassLoader();
    }
}
