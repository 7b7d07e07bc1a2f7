package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillmar.tests.Profiles.UNKNOWN;

import android.content.Intent;
import com.pelorix.mobinfo.Companions;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;

/** The "device" entries read from the app's context: the "-1" rules and the placeholders. */
class FrameworkReadersTest {
    /** The entries of the default demo context. */
    static final Map<String, String> DEFAULTS = defaults();

    private static Map<String, String> defaults() {
        Map<String, String> values = new LinkedHashMap<>();
        values.put("app", "Quillmar Demo");
        values.put("vendor", "com.pelorix.demo");
        values.put("build", "42");
        values.put("release", "4.2.0");
        values.put("br", "57");
        values.put("bs", "2");
        values.put("plugState", "1");
        values.put("health", "2");
        values.put("dw", "1080");
        values.put("dh", "2340");
        return values;
    }

    @BeforeEach
    void defaultCompanions() {
        Companions.reset();
    }

    private static Arguments of(String name, Supplier<DeviceContext> context, String... changes) {
        Map<String, String> expected = new LinkedHashMap<>(DEFAULTS);
        for (int i = 0; i < changes.length; i += 2) expected.put(changes[i], changes[i + 1]);
        return Arguments.of(name, context, expected);
    }

    static Stream<Arguments> contexts() {
        return Stream.of(
                of("defaults", DeviceContext::new),
                of("level 1 of 3", () -> new DeviceContext().batteryExtra("level", 1)
                        .batteryExtra("scale", 3), "br", "33"),
                of("level -1", () -> new DeviceContext().batteryExtra("level", -1), "br", "-1"),
                of("scale -1", () -> new DeviceContext().batteryExtra("scale", -1), "br", "-1"),
                of("scale 0", () -> new DeviceContext().batteryExtra("scale", 0), "br", "-1"),
                of("level missing", () -> new DeviceContext().withoutBatteryExtra("level"),
                        "br", "-1"),
                of("status missing", () -> new DeviceContext().withoutBatteryExtra("status"),
                        "bs", "-1"),
                of("no battery intent", () -> new DeviceContext().batteryIntent(false),
                        "br", "-1", "bs", "-1", "plugState", "-1", "health", "-1"),
                of("registerReceiver throws", () -> new DeviceContext().failing("registerReceiver"),
                        "br", "-1", "bs", "-1", "plugState", "-1", "health", "-1"),
                of("getPackageManager throws",
                        () -> new DeviceContext().failing("getPackageManager"),
                        "app", UNKNOWN, "build", "-1", "release", UNKNOWN),
                of("getPackageManager returns null",
                        () -> new DeviceContext().returningNull("getPackageManager"),
                        "app", UNKNOWN, "build", "-1", "release", UNKNOWN),
                of("package not found", () -> new DeviceContext().failing("getPackageInfo"),
                        "build", "-1", "release", UNKNOWN),
                of("getPackageInfo returns null",
                        () -> new DeviceContext().returningNull("getPackageInfo"),
                        "build", "-1", "release", UNKNOWN),
                of("no version name", () -> new DeviceContext().versionName(null),
                        "release", UNKNOWN),
                of("version code 0", () -> new DeviceContext().versionCode(0), "build", "0"),
                of("getPackageName throws", () -> new DeviceContext().failing("getPackageName"),
                        "vendor", UNKNOWN, "build", "-1", "release", UNKNOWN),
                of("getApplicationInfo throws",
                        () -> new DeviceContext().failing("getApplicationInfo"), "app", UNKNOWN),
                of("label is null", () -> new DeviceContext().returningNull("getApplicationLabel"),
                        "app", UNKNOWN),
                of("label is a StringBuilder",
                        () -> new DeviceContext().label(new StringBuilder("Built Label")),
                        "app", "Built Label"),
                of("getResources throws", () -> new DeviceContext().failing("getResources"),
                        "dw", "-1", "dh", "-1"),
                of("getDisplayMetrics returns null",
                        () -> new DeviceContext().returningNull("getDisplayMetrics"),
                        "dw", "-1", "dh", "-1"),
                of("display 720 x 1600", () -> new DeviceContext().display(720, 1600),
                        "dw", "720", "dh", "1600"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("contexts")
    void readsTheContext(String name, Supplier<DeviceContext> context, Map<String, String> expected)
            throws Exception {
        JSONObject device = Profiles.device(context.get());
        for (Map.Entry<String, String> entry : expected.entrySet()) {
            assertEquals(entry.getValue(), device.get(entry.getKey()), entry.getKey());
        }
        assertEquals(Profiles.DEVICE_KEYS, Profiles.keys(device));
    }

    @Test
    void batteryIsAskedForWithANullReceiverOnceForEachExtra() throws Exception {
        DeviceContext context = new DeviceContext();
        Profiles.device(context);
        assertEquals(5, context.calls("registerReceiver"));
        assertNull(context.lastReceiver());
        assertEquals(1, context.lastFilter().countActions());
        assertEquals(Intent.ACTION_BATTERY_CHANGED, context.lastFilter().getAction(0));
    }

    @Test
    void localeEntriesFollowTheDefaultLocale() throws Exception {
        Locale saved = Locale.getDefault();
        try {
            for (Map.Entry<Locale, List<String>> entry : Map.of(
                    new Locale("de", "AT"), List.of("AT", "de"),
                    new Locale("fr"), List.of("", "fr")).entrySet()) {
                Locale.setDefault(entry.getKey());
                JSONObject device = Profiles.device();
                assertEquals(entry.getValue(), List.of(device.get("coun"), device.get("lang")),
                        entry.getKey().toString());
            }
        } finally {
            Locale.setDefault(saved);
        }
    }

    @Test
    void everyNumericEntryIsText() throws Exception {
        JSONObject device = Profiles.device();
        for (String key : DEFAULTS.keySet()) {
            assertTrue(device.get(key) instanceof String, key);
        }
    }
}
