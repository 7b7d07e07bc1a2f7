package com.pelorix.mobinfo.platform;

import android.content.Context;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import android.hardware.SensorManager;
import android.os.Build;
import android.os.Debug;
import android.provider.Settings;
import com.pelorix.mobinfo.checks.CheckEnv;
import com.pelorix.mobinfo.checks.CheckPackages;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.values.Location;
import com.pelorix.mobinfo.values.Wifi;
import java.io.File;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.function.Supplier;

/**
 * The checks' readers on a phone: files, the app's own /proc entry, getprop, Build, settings,
 * the package manager, sensors and the debugger, each answering at once. Properties and the
 * installed packages come from listings that calls close together share (SystemProperties,
 * InstalledPackages); the tables of one library call share what its stats found (CallScope).
 * One instance serves one companion call. context may be null (a method without one and none
 * seen before): the readers that need it then say they cannot tell. Not for use on several
 * threads at once.
 */
public final class AndroidCheckEnv implements CheckEnv {
    /** The longest name a lookup takes; a path within it has no longer name either. */
    private static final int NAME_MAX = 255;

    private final Context context;
    private final SystemProperties properties = new SystemProperties();
    /** The stack of the companion call, taken once however many rows look at it. */
    private StackTraceElement[] stack;
    private String wifiMac;
    private boolean wifiMacRead;
    /** What the stats of this library call found, shared by its check tables. */
    private final PathStates paths = CallScope.sharedInProcess("check.paths", PathStates::new);
    private final Map<String, Class<?>> owners = new HashMap<>();
    private final Map<MethodKey, Boolean> nativeMethods = new HashMap<>();

    public AndroidCheckEnv(Context context) {
        this.context = context;
    }

    @Override
    public FileState fileState(String path) {
        FileState state = paths.states.get(path);
        if (state == null) {
            state = statOnce(path);
            paths.states.put(path, state);
        }
        return state;
    }

    /**
     * Most paths the tables look at are missing, and the stat that names its failure reports it
     * as an exception, several times dearer than File.exists (a plain access, F_OK, on Android;
     * a stat elsewhere). A path that File.exists does not find in a folder this process may
     * search failed its lookup at its own name: no such file. Where the folder itself is missing
     * (its lookup fails at its own name in a searchable folder, or its folder is missing), so is
     * every path below it. Any other failure (a folder this process may not search, a name too
     * long for a lookup) is left to the stat, which names it.
     */
    private FileState statOnce(String path) {
        String folder = folderOf(path);
        if (folder != null && path.length() <= NAME_MAX) {
            Folder at = folder(folder);
            if (at == Folder.MISSING || (at == Folder.SEARCHABLE && !new File(path).exists())) {
                return FileState.ABSENT;
            }
        }
        switch (FileText.state(path)) {
            case ABSENT:
                return FileState.ABSENT;
            case PRESENT:
                return FileState.PRESENT;
            default:
                return FileState.UNREADABLE;
        }
    }

    /** What a lookup through a plain folder meets, asked once per call and folder. */
    private Folder folder(String folder) {
        Folder state = paths.folders.get(folder);
        if (state == null) {
            state = lookUp(folder);
            paths.folders.put(folder, state);
        }
        return state;
    }

    private Folder lookUp(String folder) {
        if (new File(folder).canExecute()) {
            return Folder.SEARCHABLE;
        }
        if (folder.equals("/")) {
            return Folder.OTHER;
        }
        int slash = folder.lastIndexOf('/');
        Folder above = folder(slash == 0 ? "/" : folder.substring(0, slash));
        if (above == Folder.MISSING
                || (above == Folder.SEARCHABLE && !new File(folder).exists())) {
            return Folder.MISSING;
        }
        return Folder.OTHER;
    }

    /** The folder of a plain absolute path ("/a/b" gives "/a"), or null for any other form. */
    static String folderOf(String path) {
        if (path == null || !path.startsWith("/") || path.endsWith("/") || path.contains("//")
                || path.contains("/./") || path.contains("/../") || path.endsWith("/.")
                || path.endsWith("/..")) {
            return null;
        }
        int slash = path.lastIndexOf('/');
        return slash == 0 ? "/" : path.substring(0, slash);
    }

    @Override
    public String readFile(String path, int maxBytes) {
        return FileText.read(path, maxBytes);
    }

    @Override
    public String processFile(String name, int maxBytes) {
        return ProcessFiles.read(name, maxBytes);
    }

    @Override
    public <T> T perCall(String name, Supplier<T> make) {
        return CallScope.sharedInProcess("check." + name, make);
    }

    @Override
    public String[] threadNames() {
        return ProcessFiles.threadNames();
    }

    @Override
    public String property(String name) {
        return name != null ? properties.get(name) : null;
    }

    @Override
    public String buildField(String name) {
        if (name == null) {
            return null;
        }
        switch (name) {
            case "BOARD":
                return Build.BOARD;
            case "BOOTLOADER":
                return Build.BOOTLOADER;
            case "BRAND":
                return Build.BRAND;
            case "DEVICE":
                return Build.DEVICE;
            case "DISPLAY":
                return Build.DISPLAY;
            case "FINGERPRINT":
                return Build.FINGERPRINT;
            case "HARDWARE":
                return Build.HARDWARE;
            case "HOST":
                return Build.HOST;
            case "ID":
                return Build.ID;
            case "MANUFACTURER":
                return Build.MANUFACTURER;
            case "MODEL":
                return Build.MODEL;
            case "PRODUCT":
                return Build.PRODUCT;
            case "TAGS":
                return Build.TAGS;
            case "TYPE":
                return Build.TYPE;
            case "USER":
                return Build.USER;
            default:
                return null;
        }
    }

    @Override
    public String systemProperty(String name) {
        return name != null ? System.getProperty(name) : null;
    }

    @Override
    public String setting(String namespace, String name) {
        if (context == null || namespace == null || name == null) {
            return null;
        }
        String value;
        switch (namespace) {
            case "global":
                value = Settings.Global.getString(context.getContentResolver(), name);
                break;
            case "secure":
                value = Settings.Secure.getString(context.getContentResolver(), name);
                break;
            case "system":
                value = Settings.System.getString(context.getContentResolver(), name);
                break;
            default:
                return null;
        }
        return value != null ? value : "";
    }

    @Override
    public int sdkInt() {
        return Build.VERSION.SDK_INT;
    }

    @Override
    public String packageName() {
        return context != null ? context.getPackageName() : null;
    }

    @Override
    public String filesDir() {
        File dir = context != null ? context.getFilesDir() : null;
        return dir != null ? dir.getAbsolutePath() : null;
    }

    @Override
    public int uid() {
        return android.os.Process.myUid();
    }

    @Override
    public String[] packagesForUid(int uid) {
        PackageManager packages = packageManager();
        if (packages == null) {
            return null;
        }
        String[] names = packages.getPackagesForUid(uid);
        return names != null ? names : new String[0];
    }

    @Override
    public Boolean classExists(String name) {
        ClassLoader loader = context != null ? context.getClassLoader() : null;
        if (loader == null) {
            loader = AndroidCheckEnv.class.getClassLoader();
        }
        try {
            Class.forName(name, false, loader);
            return Boolean.TRUE;
        } catch (ClassNotFoundException e) {
            return Boolean.FALSE;
        } catch (LinkageError | RuntimeException e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    /**
     * From Android 11 a package the app may not see looks absent: a miss tells only for the
     * packages the module's manifest queries (those of the check tables), or with
     * QUERY_ALL_PACKAGES.
     */
    @Override
    public Boolean packageInstalled(String name) {
        PackageManager packages = packageManager();
        Set<String> installed = packages != null ? InstalledPackages.names(packages) : null;
        if (installed == null || name == null) {
            return null;
        }
        if (installed.contains(name)) {
            return Boolean.TRUE;
        }
        boolean visible = Build.VERSION.SDK_INT < Build.VERSION_CODES.R
                || Queried.NAMES.contains(name)
                || Permissions.granted(context, Permissions.QUERY_ALL_PACKAGES);
        return visible ? Boolean.FALSE : null;
    }

    @Override
    public Boolean debuggerConnected() {
        return Debug.isDebuggerConnected();
    }

    @Override
    public Boolean appDebuggable() {
        ApplicationInfo info = context != null ? context.getApplicationInfo() : null;
        return info != null ? (info.flags & ApplicationInfo.FLAG_DEBUGGABLE) != 0 : null;
    }

    @Override
    public Boolean hasSensor(int type) {
        Object service = context != null ? context.getSystemService(Context.SENSOR_SERVICE) : null;
        if (!(service instanceof SensorManager)) {
            return null;
        }
        return ((SensorManager) service).getDefaultSensor(type) != null;
    }

    @Override
    public Boolean hasBluetooth() {
        PackageManager packages = packageManager();
        return packages != null
                ? packages.hasSystemFeature(PackageManager.FEATURE_BLUETOOTH) : null;
    }

    @Override
    public Boolean lastLocationMock() {
        return context != null ? Location.lastFixMock(context) : null;
    }

    /** Asked once per call: several rows compare it with the virtual NICs' ranges. */
    @Override
    public String wifiMac() {
        if (!wifiMacRead) {
            wifiMacRead = true;
            String mac = context != null ? Wifi.mac(context) : null;
            wifiMac = HIDDEN_MAC.equals(mac) ? null : mac;
        }
        return wifiMac;
    }

    @Override
    public StackTraceElement[] stackTrace() {
        if (stack == null) {
            stack = new Throwable().getStackTrace();
        }
        return stack.clone();
    }

    @Override
    public Boolean methodIsNative(String className, String methodName, String... parameterTypes) {
        // Rows of one table share classes and even methods: each is looked up once per call.
        MethodKey key = new MethodKey(className, methodName, parameterTypes);
        if (nativeMethods.containsKey(key)) {
            return nativeMethods.get(key);
        }
        Boolean isNative = lookUpNative(className, methodName, parameterTypes);
        nativeMethods.put(key, isNative);
        return isNative;
    }

    private Boolean lookUpNative(String className, String methodName, String... parameterTypes) {
        ClassLoader loader = context != null ? context.getClassLoader() : null;
        try {
            Class<?> owner = ownerClass(className,
                    loader != null ? loader : AndroidCheckEnv.class.getClassLoader());
            if (owner == null) {
                return null;
            }
            Class<?>[] types = new Class<?>[parameterTypes.length];
            for (int i = 0; i < types.length; i++) {
                types[i] = type(parameterTypes[i], owner.getClassLoader());
            }
            Method method = owner.getDeclaredMethod(methodName, types);
            return Modifier.isNative(method.getModifiers());
        } catch (ReflectiveOperationException | LinkageError | RuntimeException e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    /** The class, or null when it cannot be loaded; a class that fails is not tried again. */
    private Class<?> ownerClass(String name, ClassLoader loader) {
        if (owners.containsKey(name)) {
            return owners.get(name);
        }
        Class<?> owner;
        try {
            owner = Class.forName(name, false, loader);
        } catch (ReflectiveOperationException | LinkageError | RuntimeException e) {
            StrictModePenalty.passOn(e);
            owner = null;
        }
        owners.put(name, owner);
        return owner;
    }

    private static Class<?> type(String name, ClassLoader loader) throws ClassNotFoundException {
        switch (name) {
            case "boolean":
                return boolean.class;
            case "byte":
                return byte.class;
            case "char":
                return char.class;
            case "short":
                return short.class;
            case "int":
                return int.class;
            case "long":
                return long.class;
            case "float":
                return float.class;
            case "double":
                return double.class;
            default:
                return Class.forName(name, false, loader);
        }
    }

    /**
     * The paths a call has stat'ed and the folders it has looked up: every table of one library
     * call shares them (outside a call, one reader has its own).
     */
    private static final class PathStates {
        final Map<String, FileState> states = new HashMap<>();
        final Map<String, Folder> folders = new HashMap<>();
    }

    /** A folder that lookups may pass, one that does not exist, or one a stat must ask about. */
    private enum Folder { SEARCHABLE, MISSING, OTHER }

    /** A method by its class, name and parameter types, all as the rows name them. */
    private static final class MethodKey {
        final String owner;
        final String name;
        final String[] types;

        MethodKey(String owner, String name, String[] types) {
            this.owner = owner;
            this.name = name;
            this.types = types;
        }

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof MethodKey)) {
                return false;
            }
            MethodKey key = (MethodKey) other;
            return Objects.equals(owner, key.owner) && Objects.equals(name, key.name)
                    && Arrays.equals(types, key.types);
        }

        @Override
        public int hashCode() {
            return Objects.hash(owner, name) * 31 + Arrays.hashCode(types);
        }
    }

    /** The packages the manifest's queries name, built on first use. */
    private static final class Queried {
        static final Set<String> NAMES = new HashSet<>(CheckPackages.all());

        private Queried() {}
    }

    private PackageManager packageManager() {
        return context != null ? context.getPackageManager() : null;
    }
}
