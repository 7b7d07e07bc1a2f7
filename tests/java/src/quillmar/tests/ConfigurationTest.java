package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillmar.tests.Profiles.DEVICE_KEYS;
import static quillmar.tests.Profiles.keys;

import com.pelorix.mobinfo.Companions;
import java.util.AbstractMap;
import java.util.AbstractSet;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Set;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;

/** The configuration's maps, the base and outer objects, "appList" and the required arguments. */
class ConfigurationTest {
    @BeforeEach
    void defaults() {
        Companions.reset();
    }

    private static List<String> deviceKeysThen(String... extra) {
        List<String> keys = new ArrayList<>(DEVICE_KEYS);
        keys.addAll(List.of(extra));
        return keys;
    }

    private static Map<Object, Object> linked(Object... keysAndValues) {
        Map<Object, Object> map = new LinkedHashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            map.put(keysAndValues[i], keysAndValues[i + 1]);
        }
        return map;
    }

    /** An entry of a fixed key whose getValue throws. */
    private static final class UnreadableEntry implements Map.Entry<Object, Object> {
        private final Object key;

        UnreadableEntry(Object key) {
            this.key = key;
        }

        @Override
        public Object getKey() {
            return key;
        }

        @Override
        public Object getValue() {
            throw new IllegalStateException("getValue failed on purpose");
        }

        @Override
        public Object setValue(Object value) {
            throw new UnsupportedOperationException();
        }
    }

    /**
     * A map whose entry set hands out exactly these entries, nulls included; after
     * them, with throwAtEnd, next() throws where hasNext() said there was more.
     */
    private static Map<Object, Object> entries(boolean throwAtEnd, Map.Entry<?, ?>... entries) {
        List<Map.Entry<?, ?>> list = Arrays.asList(entries);
        return new AbstractMap<Object, Object>() {
            @Override
            public Set<Map.Entry<Object, Object>> entrySet() {
                return new AbstractSet<Map.Entry<Object, Object>>() {
                    @Override
                    public Iterator<Map.Entry<Object, Object>> iterator() {
                        return new Iterator<Map.Entry<Object, Object>>() {
                            private int next;

                            @Override
                            public boolean hasNext() {
                                return next < list.size() || throwAtEnd;
                            }

                            @Override
                            @SuppressWarnings("unchecked")
                            public Map.Entry<Object, Object> next() {
                                if (next == list.size()) {
                                    throw new NoSuchElementException("next failed on purpose");
                                }
                                return (Map.Entry<Object, Object>) list.get(next++);
                            }
                        };
                    }

                    @Override
                    public int size() {
                        return list.size();
                    }
                };
            }
        };
    }

    /**
     * A HashMap (a LinkedHashMap, for a fixed order) whose entry set also yields a String, as raw types or an overridden
     * entrySet() allow: the element is no Map.Entry.
     */
    @SuppressWarnings({"unchecked", "rawtypes"})
    private static Map<Object, Object> hashMapWithStrayElement(Object... keysAndValues) {
        return new LinkedHashMap<Object, Object>(linked(keysAndValues)) {
            @Override
            public Set<Map.Entry<Object, Object>> entrySet() {
                Set withStray = new LinkedHashSet();
                for (Map.Entry<Object, Object> entry : super.entrySet()) {
                    withStray.add(entry);
                    withStray.add("not an entry");
                }
                return withStray;
            }
        };
    }

    private static Map.Entry<Object, Object> entry(Object key, Object value) {
        return new AbstractMap.SimpleImmutableEntry<>(key, value);
    }

    static Stream<Arguments> deviceMaps() {
        Map<Object, Object> withNullKey = new HashMap<>();
        withNullKey.put(null, "dropped");
        withNullKey.put("extra", "kept");
        Map<Object, Object> sorted = new TreeMap<>(Map.of("zeta", "z", "alpha", "a"));
        return Stream.of(
                Arguments.of("replaces app in its place", linked("app", "Mapped"),
                        DEVICE_KEYS, Map.of("app", "Mapped")),
                Arguments.of("adds keys after wifiinfo", linked("extra", "kept", "n", 5),
                        deviceKeysThen("extra", "n"), Map.of("extra", "kept", "n", 5)),
                Arguments.of("skips a null key", withNullKey,
                        deviceKeysThen("extra"), Map.of("extra", "kept")),
                Arguments.of("skips a key that is not a String",
                        linked(7, "seven", "extra", "kept"),
                        deviceKeysThen("extra"), Map.of("extra", "kept")),
                Arguments.of("takes a TreeMap", sorted,
                        deviceKeysThen("alpha", "zeta"), Map.of("alpha", "a", "zeta", "z")),
                Arguments.of("skips a value that put rejects",
                        linked("first", "1", "nan", Double.NaN, "last", "2"),
                        deviceKeysThen("first", "last"), Map.of("first", "1", "last", "2")),
                Arguments.of("null value removes the key", linked("carrier", null),
                        without(DEVICE_KEYS, "carrier"), Map.of()),
                Arguments.of("empty map", linked(), DEVICE_KEYS, Map.of()),
                Arguments.of("skips an entry whose value cannot be read",
                        entries(false, entry("first", "1"), new UnreadableEntry("carrier"),
                                entry("last", "2")),
                        deviceKeysThen("first", "last"),
                        Map.of("first", "1", "carrier", "T-Mobile", "last", "2")),
                Arguments.of("skips an element that is no Map.Entry",
                        hashMapWithStrayElement("first", "1", "last", "2"),
                        deviceKeysThen("first", "last"), Map.of("first", "1", "last", "2")),
                Arguments.of("skips a null entry",
                        entries(false, entry("first", "1"), null, entry("last", "2")),
                        deviceKeysThen("first", "last"), Map.of("first", "1", "last", "2")),
                Arguments.of("an iterator that throws ends the merge",
                        entries(true, entry("first", "1")),
                        deviceKeysThen("first"), Map.of("first", "1")));
    }

    private static List<String> without(List<String> keys, String key) {
        List<String> rest = new ArrayList<>(keys);
        rest.remove(key);
        return rest;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("deviceMaps")
    void mobMapMergesIntoDevice(String name, Map<?, ?> map, List<String> keys,
            Map<String, Object> values) throws Exception {
        JSONObject device = Profiles.document(new TestConfig().mob(map), new DeviceContext())
                .getJSONObject("device");
        assertEquals(keys, keys(device));
        for (Map.Entry<String, Object> entry : values.entrySet()) {
            assertEquals(entry.getValue(), device.get(entry.getKey()), entry.getKey());
        }
    }

    @Test
    void baseKeepsItsEntriesAndTheDeviceMapComesLast() throws Exception {
        JSONObject base = Profiles.json("{\"first\":1,\"device\":\"old\",\"last\":2}");
        TestConfig config = new TestConfig().mobDevice(linked("unique", "mapped", "tail", true));
        JSONObject document = Profiles.document(config, base, null, new DeviceContext());
        assertEquals(List.of("first", "device", "last", "unique", "tail"), keys(document));
        assertEquals(DEVICE_KEYS, keys(document.getJSONObject("device")));
        assertEquals("mapped", document.get("unique"));
        assertEquals(List.of("first", "device", "last", "unique", "tail"), keys(base),
                "the caller's base object is changed in place");
    }

    @Test
    void deviceMapCanReplaceTheWholeDeviceObject() throws Exception {
        JSONObject document = Profiles.document(
                new TestConfig().mobDevice(linked("device", "replaced")), new DeviceContext());
        assertEquals("replaced", document.get("device"));
    }

    @Test
    void withoutOuterTheBaseIsTheDocumentAndTheDataMapIsNotAsked() throws Exception {
        TestConfig config = new TestConfig().global(true).mobData(linked("data", "unused"));
        JSONObject document =
                Profiles.document(config, Profiles.json("{\"k\":\"v\"}"), null,
                        new DeviceContext());
        assertEquals(List.of("k", "device", "unique"), keys(document));
        assertEquals(0, config.calls("getMobDataMap"));
        assertEquals(0, Companions.classCalls("h"));
    }

    static Stream<Arguments> outers() {
        return Stream.of(
                Arguments.of(true, linked("extra", "x"), List.of("pre", "data", "extra", "appList"),
                        "[\"com.pelorix.demo\",\"com.android.chrome\"]"),
                Arguments.of(false, linked("extra", "x"), List.of("pre", "data", "extra"), null),
                Arguments.of(true, linked("appList", "mine"), List.of("pre", "data", "appList"),
                        "[\"com.pelorix.demo\",\"com.android.chrome\"]"),
                Arguments.of(false, linked("appList", "mine"), List.of("pre", "data", "appList"),
                        "mine"));
    }

    @ParameterizedTest(name = "global {0}, data map {1}")
    @MethodSource("outers")
    void outerWrapsTheBase(boolean global, Map<?, ?> dataMap, List<String> keys, String appList)
            throws Exception {
        DeviceContext context = new DeviceContext();
        TestConfig config = new TestConfig().global(global).mobData(dataMap);
        JSONObject base = Profiles.json("{\"b\":1}");
        JSONObject outer = Profiles.json("{\"pre\":0}");
        JSONObject document = Profiles.document(config, base, outer, context);

        assertEquals(keys, keys(document));
        assertEquals(List.of("b", "device", "unique"), keys(document.getJSONObject("data")));
        assertEquals(appList, document.has("appList") ? document.get("appList").toString() : null);
        assertEquals(global ? 1 : 0, Companions.classCalls("h"), "calls of class h");
        if (global) assertSame(context, Companions.lastArguments("h.a").get(0));
        assertSame(base, outer.get("data"), "the caller's outer object holds the base object");
    }

    @Test
    void appListPlaceholderWhenTheCompanionFails() throws Exception {
        Companions.setThrows("h.a", new IllegalStateException("h.a failed on purpose"));
        JSONObject document = Profiles.document(new TestConfig().global(true), new JSONObject(),
                new JSONObject(), new DeviceContext());
        assertEquals(Profiles.UNKNOWN, document.get("appList"));
    }

    static Stream<Arguments> refusedPuts() {
        return Stream.of(
                Arguments.of("base", "device", null),
                Arguments.of("base", "unique", null),
                Arguments.of("outer", "data", null),
                Arguments.of("outer", "appList", null),
                Arguments.of("base", "extra", List.of("device", "unique")),
                Arguments.of("outer", "extra", List.of("data", "appList")));
    }

    @ParameterizedTest(name = "{0} refuses {1}")
    @MethodSource("refusedPuts")
    void refusedPutOfTheDocumentGivesNullAndOfAMapEntrySkipsIt(String object, String key,
            List<String> keys) throws Exception {
        TestConfig config = new TestConfig().global(true)
                .mobDevice(linked("extra", "x")).mobData(linked("extra", "x"));
        JSONObject base = object.equals("base") ? new RefusingObject(key) : new JSONObject();
        JSONObject outer = object.equals("outer") ? new RefusingObject(key) : new JSONObject();
        byte[] sealed = Profiles.seal(config, base, outer, new DeviceContext());
        if (keys == null) {
            assertTrue(sealed == null, "a payload without " + key);
            return;
        }
        JSONObject document = Profiles.open(sealed);
        JSONObject data = document.getJSONObject("data");
        assertEquals(keys, keys(object.equals("base") ? data : document));
    }

    static Stream<Arguments> failingConfigs() {
        return Stream.of(
                Arguments.of("getGlobalHelper",
                        new TestConfig().global(true).failing("getGlobalHelper")),
                Arguments.of("getMobMap", new TestConfig().global(true).failing("getMobMap")),
                Arguments.of("getMobDeviceMap",
                        new TestConfig().global(true).failing("getMobDeviceMap")),
                Arguments.of("getMobDataMap",
                        new TestConfig().global(true).failing("getMobDataMap")));
    }

    @ParameterizedTest(name = "{0} throws")
    @MethodSource("failingConfigs")
    void failingConfigurationMethodMergesNothing(String method, TestConfig config)
            throws Exception {
        JSONObject document =
                Profiles.document(config, new JSONObject(), new JSONObject(), new DeviceContext());
        List<String> expected = method.equals("getGlobalHelper")
                ? List.of("data") : List.of("data", "appList");
        assertEquals(expected, keys(document));
        JSONObject data = document.getJSONObject("data");
        assertEquals(List.of("device", "unique"), keys(data));
        assertEquals(DEVICE_KEYS, keys(data.getJSONObject("device")));
    }

    @Test
    void nullMapsMergeNothing() throws Exception {
        JSONObject document = Profiles.document(new TestConfig(), new JSONObject(),
                new JSONObject(), new DeviceContext());
        assertEquals(List.of("data"), keys(document));
    }

    static Stream<Arguments> missingArguments() {
        return Stream.of(Arguments.of("config"), Arguments.of("base"), Arguments.of("context"));
    }

    @ParameterizedTest(name = "null {0}")
    @MethodSource("missingArguments")
    void missingArgumentGivesNullAndCallsNothing(String missing) throws Exception {
        TestConfig config = new TestConfig().global(true).mob(linked("k", "v"));
        DeviceContext context = new DeviceContext();
        JSONObject base = Profiles.json("{\"b\":1}");
        JSONObject outer = Profiles.json("{\"o\":1}");
        byte[] sealed = Profiles.seal(missing.equals("config") ? null : config,
                missing.equals("base") ? null : base, outer,
                missing.equals("context") ? null : context);
        assertNull(sealed);
        assertEquals(0, config.totalCalls(), "calls on the configuration");
        assertEquals(0, context.totalCalls(), "calls on the context");
        for (String cls : List.of("a", "b", "c", "d", "e", "f", "g", "h", "i")) {
            assertEquals(0, Companions.classCalls(cls), "calls of class " + cls);
        }
        assertEquals("{\"b\":1}", base.toString());
        assertEquals("{\"o\":1}", outer.toString());
    }
}
