package com.pelorix.mobinfo.checks;

/**
 * Everything an environment check reads, so that the checks themselves touch no android.* class
 * and run unchanged over a fake on the host. The Android implementation answers from the app's
 * Context, the framework and the file system; every method returns rather than throws, answers at
 * once (no waiting, no network), and reports "cannot tell" as null (or UNREADABLE) rather than as
 * a negative answer, so that a check can tell "looked and not found" from "could not look".
 */
public interface CheckEnv {
    /** What a stat of a path gives: absent, present (readable or not), or denied/unknown. */
    enum FileState { ABSENT, PRESENT, UNREADABLE }

    /** The most a check reads of one file. */
    int READ_LIMIT = 256 * 1024;

    /** ABSENT only when the path is known not to exist (ENOENT, ENOTDIR). */
    FileState fileState(String path);

    /** At most maxBytes of the file as text (UTF-8, malformed bytes replaced), or null. */
    String readFile(String path, int maxBytes);

    /**
     * At most maxBytes of one file of the calling process's own /proc entry ("maps", "status",
     * "mounts", "cmdline", "net/tcp", "net/tcp6"), or null. The host maps these to a device
     * fixture.
     */
    String processFile(String name, int maxBytes);

    /**
     * What make derives from the files of this call (the distinct paths of the maps, which two
     * tables search), made once per library call where the reader can tell its calls apart.
     */
    default <T> T perCall(String name, java.util.function.Supplier<T> make) {
        return make.get();
    }

    /** The names (comm) of the calling process's threads, or null. */
    String[] threadNames();

    /** A system property: "" when unset, null when it cannot be read. */
    String property(String name);

    /** A static field of android.os.Build ("FINGERPRINT", "HARDWARE"...) as text, or null. */
    String buildField(String name);

    /** Java's System.getProperty, or null. */
    String systemProperty(String name);

    /**
     * A setting of the namespace "global", "secure" or "system": "" when unset, null when it
     * cannot be read.
     */
    String setting(String namespace, String name);

    /** Build.VERSION.SDK_INT. */
    int sdkInt();

    /** The app's package name, or null. */
    String packageName();

    /** The app's files directory (Context.getFilesDir) as a path, or null. */
    String filesDir();

    /** The calling process's uid (android.os.Process.myUid), or -1. */
    int uid();

    /** PackageManager.getPackagesForUid, an empty array for none, or null when unknown. */
    String[] packagesForUid(int uid);

    /** Whether a class loads through the app's or the boot class loader; null when unknown. */
    Boolean classExists(String name);

    /** Whether a package is installed; null when package visibility or an error hides it. */
    Boolean packageInstalled(String name);

    /** Debug.isDebuggerConnected, or null. */
    Boolean debuggerConnected();

    /** Whether the app's ApplicationInfo carries FLAG_DEBUGGABLE, or null. */
    Boolean appDebuggable();

    /** Whether SensorManager has a default sensor of this Sensor.TYPE_*; null when unknown. */
    Boolean hasSensor(int type);

    /** Whether the device has a Bluetooth adapter; null when unknown. */
    Boolean hasBluetooth();

    /**
     * Whether the last known location (any provider the app may read) came from a mock provider;
     * null when there is none or no permission.
     */
    Boolean lastLocationMock();

    /** What the platform gives apps in place of a MAC it hides from them. */
    String HIDDEN_MAC = "02:00:00:00:00:00";

    /** The Wi-Fi MAC as "xx:xx:xx:xx:xx:xx"; null when unknown or hidden by the platform. */
    String wifiMac();

    /** The calling thread's stack, or null. */
    StackTraceElement[] stackTrace();

    /**
     * Whether a method declared by the class, found by name and parameter type names ("int",
     * "java.lang.String", "android.content.ContentResolver"), carries the native modifier; null
     * when the class or method cannot be found or reflection is refused.
     */
    Boolean methodIsNative(String className, String methodName, String... parameterTypes);
}
