package com.pelorix.mobinfo.values;

import android.app.ActivityManager;
import android.content.Context;
import android.content.pm.PackageManager;
import com.pelorix.mobinfo.platform.InstalledPackages;
import java.util.List;
import org.json.JSONArray;

/** Installed packages and the app's own processes, as the platform lets the app see them. */
public final class Apps {
    private Apps() {}

    /**
     * The package names the app may see: all of them up to Android 10; from Android 11 only
     * those its manifest queries, unless it holds QUERY_ALL_PACKAGES. The listing is the one
     * the package checks share.
     */
    public static JSONArray installed(Context context) {
        PackageManager packages = context.getPackageManager();
        if (packages == null) {
            return null;
        }
        JSONArray result = new JSONArray();
        List<String> installed = InstalledPackages.inOrder(packages);
        for (int i = 0; installed != null && i < installed.size(); i++) {
            result.put(installed.get(i));
        }
        return result;
    }

    /** The names of the app's running processes, or null. */
    public static JSONArray processes(Context context) {
        Object service =
                context != null ? context.getSystemService(Context.ACTIVITY_SERVICE) : null;
        if (!(service instanceof ActivityManager)) {
            return null;
        }
        List<ActivityManager.RunningAppProcessInfo> running =
                ((ActivityManager) service).getRunningAppProcesses();
        if (running == null) {
            return null;
        }
        JSONArray result = new JSONArray();
        for (ActivityManager.RunningAppProcessInfo process : running) {
            if (process != null && process.processName != null) {
                result.put(process.processName);
            }
        }
        return result;
    }
}
