package quillmar.standins;

import android.content.pm.PackageInfo;
import android.os.Build;
import android.os.Process;
import java.util.ArrayList;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The framework description's "packages" as the package manager shows them to the app. Each
 * entry: "name", "uid" (default 10000 + its place), "visible" (default true): whether the app
 * sees it from API 30 on without QUERY_ALL_PACKAGES, as its manifest's queries would let it.
 * The app itself ("app"."packageName", default com.pelorix.demo; "app"."uid", default the
 * process's) is always listed first.
 */
public final class Packages {
    public static final String DEFAULT_PACKAGE = "com.pelorix.demo";

    private Packages() {}

    public static String ownName() {
        return Framework.section("app").optString("packageName", DEFAULT_PACKAGE);
    }

    /** The uid the app was installed under; a cloner may run it under its own. */
    public static int ownUid() {
        return Framework.section("app").optInt("uid", Process.myUid());
    }

    public static List<PackageInfo> installed() {
        List<PackageInfo> result = new ArrayList<>();
        result.add(info(ownName(), ownUid()));
        JSONArray packages = Framework.list("packages");
        for (int i = 0; i < packages.length(); i++) {
            JSONObject entry = packages.optJSONObject(i);
            if (entry != null && visible(entry)) {
                result.add(info(entry.optString("name"), uid(entry, i)));
            }
        }
        return result;
    }

    /** The visible package of that name among the device's others, or null. */
    public static PackageInfo find(String name) {
        JSONArray packages = Framework.list("packages");
        for (int i = 0; i < packages.length(); i++) {
            JSONObject entry = packages.optJSONObject(i);
            if (entry != null && entry.optString("name").equals(name) && visible(entry)) {
                return info(name, uid(entry, i));
            }
        }
        return null;
    }

    public static String[] forUid(int uid) {
        List<String> names = new ArrayList<>();
        JSONArray packages = Framework.list("packages");
        if (uid == ownUid()) names.add(ownName());
        for (int i = 0; i < packages.length(); i++) {
            JSONObject entry = packages.optJSONObject(i);
            if (entry != null && uid(entry, i) == uid && visible(entry)) {
                names.add(entry.optString("name"));
            }
        }
        return names.isEmpty() ? null : names.toArray(new String[0]);
    }

    public static boolean hasFeature(String name) {
        return Framework.strings(Framework.list("features")).contains(name);
    }

    private static boolean visible(JSONObject entry) {
        return Build.VERSION.SDK_INT < 30 || entry.optBoolean("visible", true)
                || Framework.granted("android.permission.QUERY_ALL_PACKAGES");
    }

    private static int uid(JSONObject entry, int index) {
        return entry.optInt("uid", 10000 + index);
    }

    private static PackageInfo info(String name, int uid) {
        PackageInfo info = new PackageInfo();
        info.packageName = name;
        info.applicationInfo = new android.content.pm.ApplicationInfo();
        info.applicationInfo.packageName = name;
        info.applicationInfo.uid = uid;
        return info;
    }
}
