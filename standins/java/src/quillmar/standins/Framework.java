package quillmar.standins;

import java.io.IOException;
import java.lang.reflect.Constructor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;
import quillmar.standins.keystore.AndroidKeyStoreProvider;

/**
 * The framework side of a virtual device, as the android.* stand-ins answer it: SDK level,
 * permissions granted, telephony, Wi-Fi, networks, location, sensors, features, packages,
 * settings, memory, the app's process and the keystore's attestation. Installed once, before
 * the first call, from the
 * device's framework.json; without one every section is empty and the stand-ins answer as a
 * device that has nothing. Build fields come from the device's /system/build.prop.
 */
public final class Framework {
    public static final String BUILD_PROP = "/system/build.prop";
    public static final int DEFAULT_SDK = 35;

    private static volatile JSONObject description = new JSONObject();
    private static volatile Map<String, String> buildProperties;
    private static final Map<String, AtomicInteger> calls = new ConcurrentHashMap<>();
    private static final int LOG_LINES = 200;
    private static final List<String> log = new ArrayList<>();

    private Framework() {}

    public static void install(JSONObject value) {
        description = value == null ? new JSONObject() : value;
        AndroidKeyStoreProvider.sync();
    }

    /**
     * Reads a framework.json; a bad file is the caller's misuse. "extends" names another
     * description beside it whose sections this one's replace, section by section.
     */
    public static JSONObject read(Path file) throws IOException, JSONException {
        return read(file, 0);
    }

    private static JSONObject read(Path file, int depth) throws IOException, JSONException {
        JSONObject own = new JSONObject(Files.readString(file, StandardCharsets.UTF_8));
        String base = own.optString("extends", null);
        if (base == null) return own;
        if (depth > 4 || base.contains("/")) {
            throw new JSONException("\"extends\" must name a file beside " + file);
        }
        JSONObject merged = read(file.resolveSibling(base), depth + 1);
        for (java.util.Iterator<String> keys = own.keys(); keys.hasNext();) {
            String key = keys.next();
            if (!key.equals("extends")) merged.put(key, own.get(key));
        }
        return merged;
    }

    public static JSONObject description() {
        return description;
    }

    public static JSONObject section(String name) {
        JSONObject section = description.optJSONObject(name);
        return section != null ? section : new JSONObject();
    }

    public static JSONArray list(String name) {
        JSONArray list = description.optJSONArray(name);
        return list != null ? list : new JSONArray();
    }

    public static int sdk() {
        int fromProperty;
        try {
            fromProperty = Integer.parseInt(buildProperty("ro.build.version.sdk", ""));
        } catch (NumberFormatException e) {
            fromProperty = DEFAULT_SDK;
        }
        return description.optInt("sdk", fromProperty);
    }

    public static boolean granted(String permission) {
        JSONArray granted = list("permissions");
        for (int i = 0; i < granted.length(); i++) {
            if (granted.optString(i).equals(permission)) return true;
        }
        return false;
    }

    /** Throws as the platform does when the app lacks the permission. */
    public static void require(String permission) {
        if (!granted(permission)) {
            throw new SecurityException("the app does not hold " + permission);
        }
    }

    public static boolean grantedAny(String... permissions) {
        for (String permission : permissions) {
            if (granted(permission)) return true;
        }
        return false;
    }

    /** A property of the device's build.prop, or fallback when unset. */
    public static String buildProperty(String name, String fallback) {
        String value = buildProperties().get(name);
        return value == null || value.isEmpty() ? fallback : value;
    }

    private static Map<String, String> buildProperties() {
        Map<String, String> properties = buildProperties;
        if (properties != null) return properties;
        properties = new LinkedHashMap<>();
        try {
            for (String line : Files.readAllLines(Paths.get(BUILD_PROP), StandardCharsets.UTF_8)) {
                String trimmed = line.trim();
                int equals = trimmed.indexOf('=');
                if (trimmed.startsWith("#") || equals <= 0) continue;
                properties.put(trimmed.substring(0, equals).trim(), trimmed.substring(equals + 1));
            }
        } catch (IOException e) {
            // No build.prop: every field reads as unset.
        }
        buildProperties = properties;
        return properties;
    }

    /** The strings of a list section, in order. */
    public static List<String> strings(JSONArray array) {
        List<String> values = new ArrayList<>();
        for (int i = 0; i < array.length(); i++) values.add(array.optString(i));
        return values;
    }

    /**
     * Makes a stand-in through its non-public no-argument constructor: the platform gives apps
     * these objects, never their constructors.
     */
    public static <T> T create(Class<T> type) {
        try {
            Constructor<T> constructor = type.getDeclaredConstructor();
            constructor.setAccessible(true);
            return constructor.newInstance();
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException("cannot make " + type.getName(), e);
        }
    }

    /** Counts a call into a system service, for the tests that bound how often a call asks. */
    public static void count(String call) {
        calls.computeIfAbsent(call, name -> new AtomicInteger()).incrementAndGet();
    }

    /** How often call was made since the last reset. */
    public static int calls(String call) {
        AtomicInteger count = calls.get(call);
        return count != null ? count.get() : 0;
    }

    public static void resetCalls() {
        calls.clear();
    }

    /** Keeps a log line (the last 200 are kept); returns what Log's methods return. */
    public static int log(String line) {
        synchronized (log) {
            if (log.size() == LOG_LINES) log.remove(0);
            log.add(line);
        }
        return line.length();
    }

    public static List<String> logLines() {
        synchronized (log) {
            return new ArrayList<>(log);
        }
    }
}
