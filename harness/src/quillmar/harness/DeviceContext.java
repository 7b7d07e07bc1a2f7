package quillmar.harness;

import android.content.BroadcastReceiver;
import android.content.Context;
import android.content.Intent;
import android.content.IntentFilter;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import android.content.res.Resources;
import android.util.DisplayMetrics;
import java.io.File;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import quillmar.standins.Packages;

/**
 * The app's context on this machine, with the values of an installed demo app.
 * Tests change single values, drop the battery intent or its extras, and make
 * any framework method return null or throw. Each framework method counts its
 * calls. Set it up before the calls; the calls themselves may come from many
 * threads.
 */
public class DeviceContext extends Context {
    /** The framework methods that {@link #failing} and {@link #returningNull} accept. */
    public static final Set<String> METHODS = Set.of("getPackageName", "getPackageManager",
            "getApplicationInfo", "registerReceiver", "getResources", "getFilesDir",
            "getApplicationLabel", "getPackageInfo", "getDisplayMetrics");

    private volatile String packageName = "com.pelorix.demo";
    private volatile CharSequence label = "Quillmar Demo";
    private volatile int versionCode = 42;
    private volatile String versionName = "4.2.0";
    private volatile boolean batteryIntent = true;
    private final Map<String, Integer> batteryExtras = new ConcurrentHashMap<>();
    private volatile int widthPixels = 1080;
    private volatile int heightPixels = 2340;
    private volatile File filesDir = new File("/data/user/0/com.pelorix.demo/files");
    private volatile boolean debuggable;
    private volatile String batteryTechnology;

    private final Set<String> failing = ConcurrentHashMap.newKeySet();
    private final Map<String, Long> slowMillis = new ConcurrentHashMap<>();
    private final Set<String> returningNull = ConcurrentHashMap.newKeySet();
    private final Map<String, AtomicInteger> calls = new ConcurrentHashMap<>();
    private volatile BroadcastReceiver lastReceiver;
    private volatile IntentFilter lastFilter;

    public DeviceContext() {
        Map<String, Integer> extras = new LinkedHashMap<>();
        extras.put("level", 57);
        extras.put("scale", 100);
        extras.put("status", 2);
        extras.put("plugged", 1);
        extras.put("health", 2);
        batteryExtras.putAll(extras);
    }

    public DeviceContext packageName(String value) {
        packageName = value;
        return this;
    }

    public DeviceContext label(CharSequence value) {
        label = value;
        return this;
    }

    public DeviceContext versionCode(int value) {
        versionCode = value;
        return this;
    }

    public DeviceContext versionName(String value) {
        versionName = value;
        return this;
    }

    /** Without the battery intent registerReceiver returns null, as before the first broadcast. */
    public DeviceContext batteryIntent(boolean present) {
        batteryIntent = present;
        return this;
    }

    public DeviceContext batteryExtra(String name, int value) {
        batteryExtras.put(name, value);
        return this;
    }

    public DeviceContext withoutBatteryExtra(String name) {
        batteryExtras.remove(name);
        return this;
    }

    public DeviceContext display(int width, int height) {
        widthPixels = width;
        heightPixels = height;
        return this;
    }

    public DeviceContext filesDir(File value) {
        filesDir = value;
        return this;
    }

    /** ApplicationInfo.flags carries FLAG_DEBUGGABLE. */
    public DeviceContext debuggable(boolean value) {
        debuggable = value;
        return this;
    }

    /** The battery intent's "technology" extra; none by default. */
    public DeviceContext batteryTechnology(String value) {
        batteryTechnology = value;
        return this;
    }

    /**
     * The method throws from now on: getPackageInfo a NameNotFoundException,
     * the others an IllegalStateException.
     */
    public DeviceContext failing(String method) {
        failing.add(checked(method));
        return this;
    }

    /** The method takes this long at each call from now on, as on a busy device. */
    public DeviceContext slow(String method, long millis) {
        slowMillis.put(checked(method), millis);
        return this;
    }

    public DeviceContext returningNull(String method) {
        returningNull.add(checked(method));
        return this;
    }

    public int calls(String method) {
        AtomicInteger count = calls.get(checked(method));
        return count == null ? 0 : count.get();
    }

    public int totalCalls() {
        return calls.values().stream().mapToInt(AtomicInteger::get).sum();
    }

    public BroadcastReceiver lastReceiver() {
        return lastReceiver;
    }

    public IntentFilter lastFilter() {
        return lastFilter;
    }

    @Override
    public String getPackageName() {
        if (enter("getPackageName")) return null;
        return packageName;
    }

    @Override
    public PackageManager getPackageManager() {
        if (enter("getPackageManager")) return null;
        return new DevicePackageManager();
    }

    @Override
    public ApplicationInfo getApplicationInfo() {
        if (enter("getApplicationInfo")) return null;
        ApplicationInfo info = new ApplicationInfo();
        info.packageName = packageName;
        info.nonLocalizedLabel = label;
        info.dataDir = "/data/user/0/" + packageName;
        info.uid = android.os.Process.myUid();
        if (debuggable) info.flags |= ApplicationInfo.FLAG_DEBUGGABLE;
        return info;
    }

    @Override
    public Intent registerReceiver(BroadcastReceiver receiver, IntentFilter filter) {
        lastReceiver = receiver;
        lastFilter = filter;
        if (enter("registerReceiver")) return null;
        if (!batteryIntent || filter == null || !filter.hasAction(Intent.ACTION_BATTERY_CHANGED)) {
            return null;
        }
        Intent intent = new Intent(Intent.ACTION_BATTERY_CHANGED);
        batteryExtras.forEach(intent::putExtra);
        if (batteryTechnology != null) intent.putExtra("technology", batteryTechnology);
        return intent;
    }

    /** Apps get Resources from the platform; made here the only public way, deprecated. */
    @Override
    @SuppressWarnings("deprecation")
    public Resources getResources() {
        if (enter("getResources")) return null;
        DisplayMetrics metrics = new DisplayMetrics();
        metrics.widthPixels = widthPixels;
        metrics.heightPixels = heightPixels;
        metrics.densityDpi = 440;
        metrics.density = 2.75f;
        metrics.scaledDensity = 2.75f;
        return new Resources(null, metrics, null) {
            @Override
            public DisplayMetrics getDisplayMetrics() {
                if (enter("getDisplayMetrics")) return null;
                return super.getDisplayMetrics();
            }
        };
    }

    @Override
    public File getFilesDir() {
        if (enter("getFilesDir")) return null;
        return filesDir;
    }

    /** The platform's own subclass; PackageManager's constructor is deprecated for apps. */
    @SuppressWarnings("deprecation")
    private final class DevicePackageManager extends PackageManager {
        @Override
        public CharSequence getApplicationLabel(ApplicationInfo info) {
            if (enter("getApplicationLabel")) return null;
            if (info == null) throw new NullPointerException("getApplicationLabel(null)");
            return label;
        }

        @Override
        public PackageInfo getPackageInfo(String name, int flags) throws NameNotFoundException {
            calls.computeIfAbsent("getPackageInfo", k -> new AtomicInteger()).incrementAndGet();
            if (failing.contains("getPackageInfo") || name == null) {
                throw new NameNotFoundException(String.valueOf(name));
            }
            if (!name.equals(packageName)) {
                PackageInfo other = Packages.find(name);
                if (other == null) throw new NameNotFoundException(name);
                return other;
            }
            if (returningNull.contains("getPackageInfo")) return null;
            PackageInfo info = new PackageInfo();
            info.packageName = packageName;
            info.versionCode = versionCode;
            info.versionName = versionName;
            return info;
        }
    }

    /** Counts the call and throws if the method is failing; true when it returns null. */
    private boolean enter(String method) {
        calls.computeIfAbsent(method, k -> new AtomicInteger()).incrementAndGet();
        Long millis = slowMillis.get(method);
        if (millis != null) {
            try {
                Thread.sleep(millis);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        if (failing.contains(method)) throw new IllegalStateException(method + " failed");
        return returningNull.contains(method);
    }

    private static String checked(String method) {
        if (!METHODS.contains(method)) throw new IllegalArgumentException("no method " + method);
        return method;
    }
}
