package com.pelorix.mobinfo;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * What the companion classes a to i return on the host. Each method, named
 * "class.method" ("f.a", "i.e"), returns its default until a test sets a
 * value, null or an exception for it; reset() restores the defaults. Every
 * call is counted and its arguments are kept, so a test can check what the
 * native library passed. Safe to use from many threads at once.
 */
public final class Companions {
    private static final Map<String, Class<?>> RESULT_TYPES = Map.ofEntries(
            Map.entry("a.a", JSONObject.class), Map.entry("a.b", String.class),
            Map.entry("a.c", String.class), Map.entry("b.a", JSONObject.class),
            Map.entry("b.b", JSONArray.class), Map.entry("b.c", String.class),
            Map.entry("c.a", String.class), Map.entry("c.b", String.class),
            Map.entry("d.a", String.class), Map.entry("d.b", String.class),
            Map.entry("d.c", JSONObject.class), Map.entry("e.a", String.class),
            Map.entry("e.b", String.class), Map.entry("e.c", String.class),
            Map.entry("f.a", JSONObject.class), Map.entry("f.b", JSONObject.class),
            Map.entry("f.c", JSONObject.class), Map.entry("g.a", JSONObject.class),
            Map.entry("g.b", JSONObject.class), Map.entry("g.c", JSONObject.class),
            Map.entry("g.d", String.class), Map.entry("g.e", String.class),
            Map.entry("g.f", JSONObject.class), Map.entry("h.a", JSONArray.class),
            Map.entry("i.a", JSONObject.class), Map.entry("i.b", JSONArray.class),
            Map.entry("i.c", String.class), Map.entry("i.d", String.class),
            Map.entry("i.e", String.class));

    private static final Map<String, String> WIFI_INFO = Map.of(
            "BSSID", "a4:91:b1:2c:3d:4e", "nIpAddress", "192.168.1.23",
            "MacAddress", "02:00:00:00:00:00", "NetworkId", "3", "LinkSpeed", "433",
            "Rssi", "-52", "SupplicantState", "COMPLETED");

    /** Defaults, made afresh for every call so that no two calls share an object. */
    private static final Map<String, Function<Object[], Object>> DEFAULTS = Map.ofEntries(
            Map.entry("a.a", args -> object("a", "867530902113456", "b", "A0000049ABCDEF")),
            Map.entry("a.b", args -> "T-Mobile"),
            Map.entry("a.c", args -> "LTE"),
            Map.entry("b.a", args -> object("wlan0", "192.168.1.23", "rmnet0", "10.112.5.41")),
            Map.entry("b.b", args -> array("192.168.1.1", "8.8.8.8")),
            Map.entry("b.c", args -> "0"),
            Map.entry("c.a", args -> "02:00:00:00:00:00"),
            Map.entry("c.b", args -> "5823412"),
            Map.entry("d.a", args -> "0"),
            Map.entry("d.b", args -> "Qualcomm Technologies, Inc SM8150"),
            Map.entry("d.c", args -> object("lat", "37.422", "lng", "-122.084")),
            Map.entry("e.a", args -> "4.14.190-perf-g6f3c2a1"),
            Map.entry("e.b", args -> "21C20B686S000C000,21C20B686S000C000"),
            Map.entry("e.c", args -> "QKQ1.190716.003"),
            Map.entry("f.a", Companions::noneFound),
            Map.entry("f.b", Companions::noneFound),
            Map.entry("f.c", Companions::noneFound),
            Map.entry("g.a", Companions::noneFound),
            Map.entry("g.b", Companions::noneFound),
            Map.entry("g.c", Companions::noneFound),
            Map.entry("g.d", args -> "QuillmarLab"),
            Map.entry("g.e", args -> "a4:91:b1:2c:3d:4e"),
            Map.entry("g.f", Companions::wifiInfo),
            Map.entry("h.a", args -> array("com.pelorix.demo", "com.android.chrome")),
            Map.entry("i.a", args -> object("capacity", "4000", "technology", "Li-ion")),
            Map.entry("i.b", args -> array("zygote64", "system_server")),
            Map.entry("i.c", args -> "/dev/block/dm-0"),
            Map.entry("i.d", args -> "SM8150"),
            Map.entry("i.e", args -> "7834624"));

    private static final class Outcome {
        final Object value;
        final RuntimeException thrown;

        Outcome(Object value, RuntimeException thrown) {
            this.value = value;
            this.thrown = thrown;
        }
    }

    private static final Map<String, Outcome> outcomes = new ConcurrentHashMap<>();
    private static final Map<String, AtomicInteger> counts = new ConcurrentHashMap<>();
    private static final Map<String, List<Object>> lastArguments = new ConcurrentHashMap<>();

    private Companions() {}

    /** From now on the method returns value (or null), which must be of its result type. */
    public static void set(String method, Object value) {
        Class<?> type = resultType(method);
        if (value != null && !type.isInstance(value)) {
            throw new IllegalArgumentException(method + " returns " + type.getSimpleName()
                    + ", not " + value.getClass().getSimpleName());
        }
        outcomes.put(method, new Outcome(value, null));
    }

    public static void setNull(String method) {
        set(method, null);
    }

    public static void setThrows(String method, RuntimeException exception) {
        resultType(method);
        outcomes.put(method, new Outcome(null, exception));
    }

    /** Every method back to its default; counts and arguments cleared. */
    public static void reset() {
        outcomes.clear();
        counts.clear();
        lastArguments.clear();
    }

    public static int calls(String method) {
        resultType(method);
        AtomicInteger count = counts.get(method);
        return count == null ? 0 : count.get();
    }

    /** Calls of all methods of one class, "h" for instance. */
    public static int classCalls(String className) {
        int total = 0;
        for (Map.Entry<String, AtomicInteger> entry : counts.entrySet()) {
            if (entry.getKey().startsWith(className + ".")) total += entry.getValue().get();
        }
        return total;
    }

    /** The arguments of the method's last call, or null when it was not called. */
    public static List<Object> lastArguments(String method) {
        resultType(method);
        return lastArguments.get(method);
    }

    public static Map<String, Class<?>> resultTypes() {
        return RESULT_TYPES;
    }

    static <T> T call(String method, Class<T> type, Object... args) {
        counts.computeIfAbsent(method, k -> new AtomicInteger()).incrementAndGet();
        lastArguments.put(method, Collections.unmodifiableList(Arrays.asList(args.clone())));
        Outcome outcome = outcomes.get(method);
        if (outcome == null) return type.cast(DEFAULTS.get(method).apply(args));
        if (outcome.thrown != null) throw outcome.thrown;
        return type.cast(outcome.value);
    }

    private static Class<?> resultType(String method) {
        Class<?> type = RESULT_TYPES.get(method);
        if (type == null) throw new IllegalArgumentException("no companion method " + method);
        return type;
    }

    /** A check's result: each name passed in, mapped to "0" (nothing found). */
    private static Object noneFound(Object[] args) {
        JSONObject result = new JSONObject();
        for (Object arg : args) {
            if (arg instanceof String) put(result, (String) arg, "0");
        }
        return result;
    }

    private static Object wifiInfo(Object[] args) {
        JSONObject result = new JSONObject();
        for (Object arg : args) {
            if (arg instanceof String) put(result, (String) arg, WIFI_INFO.getOrDefault(arg, ""));
        }
        return result;
    }

    private static JSONObject object(String... keysAndValues) {
        JSONObject result = new JSONObject();
        for (int i = 0; i + 1 < keysAndValues.length; i += 2) {
            put(result, keysAndValues[i], keysAndValues[i + 1]);
        }
        return result;
    }

    private static JSONArray array(String... values) {
        JSONArray result = new JSONArray();
        for (String value : values) result.put(value);
        return result;
    }

    private static void put(JSONObject object, String key, Object value) {
        try {
            object.put(key, value);
        } catch (JSONException e) {
            throw new IllegalStateException(e);
        }
    }
}
