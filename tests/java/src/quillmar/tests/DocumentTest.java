package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillmar.tests.Profiles.DEVICE_KEYS;
import static quillmar.tests.Profiles.UNKNOWN;
import static quillmar.tests.Profiles.keys;

import com.pelorix.mobinfo.Companions;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;

/** The profile document: the "device" rows and the companion classes behind them. */
class DocumentTest {
    /** Device keys and the companion method behind each; a.a gives two keys. */
    static final Map<String, List<String>> DEVICE_COMPANIONS = Map.ofEntries(
            Map.entry("a.a", List.of("idv", "meid")), Map.entry("a.b", List.of("carrier")),
            Map.entry("a.c", List.of("radio")), Map.entry("b.a", List.of("ip")),
            Map.entry("b.b", List.of("dns")), Map.entry("b.c", List.of("jbd")),
            Map.entry("c.a", List.of("mac")), Map.entry("c.b", List.of("mems")),
            Map.entry("d.a", List.of("py")), Map.entry("d.b", List.of("cpuname")),
            Map.entry("d.c", List.of("loc")), Map.entry("e.a", List.of("mLinuxKernal")),
            Map.entry("e.b", List.of("baseBand")), Map.entry("e.c", List.of("baseinn")),
            Map.entry("f.a", List.of("isHaveHook")), Map.entry("f.b", List.of("xposedInfo")),
            Map.entry("f.c", List.of("emulator")), Map.entry("g.a", List.of("debug")),
            Map.entry("g.b", List.of("checkVirtual")), Map.entry("g.c", List.of("dpSerial")),
            Map.entry("g.d", List.of("ssid")), Map.entry("g.e", List.of("bssid")),
            Map.entry("g.f", List.of("wifiinfo")));

    /** "unique" keys filled by class i. */
    static final Map<String, String> UNIQUE_COMPANIONS = Map.of(
            "i.a", "br_info", "i.b", "mo_pro", "i.c", "part", "i.d", "c_mod", "i.e", "mem");

    /** The exact texts passed after the context (g.c takes no context). */
    static final Map<String, List<String>> TEXT_ARGUMENTS = Map.of(
            "f.a", List.of("isHaveXposed", "isHaveSubstrate", "isHaveFrida"),
            "f.b", List.of("xposedApp", "xposedImei", "xposedSerial", "xposedSsid", "xposedMac",
                    "xposedAddress", "xposedAndroidId", "xposedImsi", "xposedLatitude",
                    "xposedLongitude"),
            "f.c", List.of("checkEmulator", "checkBuild", "checkPkg", "checkMac", "checkPipes",
                    "checkQEmuDriverFile", "checkHasBlueTooth", "checkHasLightSensorManager",
                    "checkCpuInfo", "emulatorData"),
            "g.a", List.of("isOpenDebug", "isDebugVersion", "isDebugging", "isReadProcStatus",
                    "isAllowMockLocation"),
            "g.b", List.of("checkByPrivateFilePath", "checkByMultiApkPackageName",
                    "checkByHasSameUid"),
            "g.c", List.of("pelorix", "tencent", "system", "pelorixFile", "tencentFile",
                    "systemFile"),
            "g.f", List.of("BSSID", "nIpAddress", "MacAddress", "NetworkId", "LinkSpeed", "Rssi",
                    "SupplicantState"));

    /** Methods that take no context. */
    static final List<String> WITHOUT_CONTEXT =
            List.of("b.a", "b.b", "d.b", "e.a", "e.b", "e.c", "g.c", "i.a", "i.b", "i.c", "i.d",
                    "i.e");

    @BeforeEach
    void defaults() {
        Companions.reset();
    }

    @Test
    void deviceHoldsTheFortyTwoKeysInOrderWithTheConstants() throws Exception {
        JSONObject device = Profiles.device();
        assertEquals(DEVICE_KEYS, keys(device));
        assertEquals(UNKNOWN, device.get("androidId"));
        assertEquals("android", device.get("os"));
        boolean noProperties = !Files.exists(Path.of("/system/build.prop"));
        for (String key : List.of("model1", "dmodel", "dname", "osver")) {
            Object value = device.get(key);
            assertTrue(value instanceof String, key);
            if (noProperties) assertEquals("", value, key + " of an unset property");
        }
    }

    @Test
    void companionResultsLandUnderTheirKeys() throws Exception {
        JSONObject aa =
                Profiles.json("{\"a\":\"idv-value\",\"b\":\"meid-value\",\"c\":\"unused\"}");
        Companions.set("a.a", aa);
        List<String> methods = new ArrayList<>(DEVICE_COMPANIONS.keySet());
        methods.addAll(UNIQUE_COMPANIONS.keySet());
        methods.remove("a.a");
        for (String method : methods) Companions.set(method, distinctValue(method));

        JSONObject document = Profiles.document(new TestConfig(), new DeviceContext());
        JSONObject device = document.getJSONObject("device");
        JSONObject unique = document.getJSONObject("unique");
        assertEquals("idv-value", device.get("idv"));
        assertEquals("meid-value", device.get("meid"));
        for (String method : methods) {
            String key = DEVICE_COMPANIONS.containsKey(method)
                    ? DEVICE_COMPANIONS.get(method).get(0) : UNIQUE_COMPANIONS.get(method);
            Object value = (DEVICE_COMPANIONS.containsKey(method) ? device : unique).get(key);
            assertEquals(distinctValue(method).toString(), value.toString(),
                    method + " under " + key);
        }
    }

    @Test
    void classIGivesItsDefaultsToUnique() throws Exception {
        JSONObject unique = Profiles.document(new TestConfig(), new DeviceContext())
                .getJSONObject("unique");
        assertEquals("{\"capacity\":\"4000\",\"technology\":\"Li-ion\"}",
                unique.getJSONObject("br_info").toString());
        assertEquals("[\"zygote64\",\"system_server\"]", unique.getJSONArray("mo_pro").toString());
        assertEquals("/dev/block/dm-0", unique.get("part"));
        assertEquals("SM8150", unique.get("c_mod"));
        assertEquals("7834624", unique.get("mem"));
        assertEquals("/data/user/0/com.pelorix.demo/files", unique.get("path"));
    }

    @Test
    void emptyResultsOfClassIAreWrittenNotSkipped() throws Exception {
        Companions.set("i.b", new JSONArray());
        Companions.set("i.c", "");
        JSONObject unique = Profiles.document(new TestConfig(), new DeviceContext())
                .getJSONObject("unique");
        assertEquals(0, unique.getJSONArray("mo_pro").length());
        assertEquals("", unique.get("part"));
    }

    /** Keys of "unique" that have a value on every host, then two that never do. */
    static Stream<Arguments> refusedUniqueKeys() {
        return Stream.of(
                Arguments.of("br_list", false), Arguments.of("t", false),
                Arguments.of("mo", false), Arguments.of("path", false),
                Arguments.of("br_info", false), Arguments.of("p_info", false),
                Arguments.of("clock", false), Arguments.of("mem", false),
                Arguments.of("airpress", true), Arguments.of("no-such-key", true));
    }

    @ParameterizedTest(name = "unique refuses {0}")
    @MethodSource("refusedUniqueKeys")
    void refusedPutInUniqueFailsTheBlockWhileAnEmptyValueIsNotPut(String key, boolean complete)
            throws Exception {
        JSONObject whole = new JSONObject();
        assertTrue(NativeProbe.writeUniqueEntries(whole, new DeviceContext()));
        List<String> wholeKeys = keys(whole);

        RefusingObject unique = new RefusingObject(key);
        assertEquals(complete, NativeProbe.writeUniqueEntries(unique, new DeviceContext()),
                "all entries put");
        // A failed put ends the block: no entry after the refused one is written.
        List<String> expected = complete ? wholeKeys
                : wholeKeys.subList(0, wholeKeys.indexOf(key));
        assertEquals(expected, keys(unique));
    }

    @Test
    void filesDirThatFailsLeavesPathOut() throws Exception {
        for (DeviceContext context : List.of(new DeviceContext().failing("getFilesDir"),
                new DeviceContext().returningNull("getFilesDir"))) {
            JSONObject unique =
                    Profiles.document(new TestConfig(), context).getJSONObject("unique");
            assertFalse(unique.has("path"), unique.toString());
            assertTrue(unique.has("mem"));
        }
        JSONObject unique = Profiles.document(new TestConfig(),
                new DeviceContext().filesDir(new File("/tmp/quillmar files/é")))
                .getJSONObject("unique");
        assertEquals("/tmp/quillmar files/é", unique.get("path"));
    }

    static Stream<Arguments> failingCompanions() {
        List<Arguments> cases = new ArrayList<>();
        List<String> methods = new ArrayList<>(DEVICE_COMPANIONS.keySet());
        methods.addAll(UNIQUE_COMPANIONS.keySet());
        methods.sort(null);
        for (String method : methods) {
            cases.add(Arguments.of(method, "returns null"));
            cases.add(Arguments.of(method, "throws"));
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("failingCompanions")
    void failingCompanionGivesThePlaceholderOrNoEntry(String method, String how) throws Exception {
        if (how.equals("throws")) {
            Companions.setThrows(method, new IllegalStateException(method + " failed on purpose"));
        } else {
            Companions.setNull(method);
        }
        JSONObject document = Profiles.document(new TestConfig(), new DeviceContext());
        JSONObject device = document.getJSONObject("device");
        JSONObject unique = document.getJSONObject("unique");
        assertEquals(DEVICE_KEYS, keys(device));
        if (DEVICE_COMPANIONS.containsKey(method)) {
            for (String key : DEVICE_COMPANIONS.get(method)) {
                assertEquals(UNKNOWN, device.get(key), key);
            }
            assertEquals("7834624", unique.get("mem"));
        } else {
            String key = UNIQUE_COMPANIONS.get(method);
            assertFalse(unique.has(key), key + " in " + unique);
            for (String other : UNIQUE_COMPANIONS.values()) {
                assertEquals(!other.equals(key), unique.has(other), other);
            }
        }
        if (!method.equals("a.b")) assertEquals("T-Mobile", device.get("carrier"), "another row");
        assertEquals(1, Companions.calls(method), method + " calls");
    }

    @Test
    void aObjectWithoutAnEntryGivesThePlaceholderForIt() throws Exception {
        Companions.set("a.a", Profiles.json("{\"a\":\"867530902113456\"}"));
        JSONObject device = Profiles.device();
        assertEquals("867530902113456", device.get("idv"));
        assertEquals(UNKNOWN, device.get("meid"));
    }

    @Test
    void companionsGetTheContextAndTheExactTextsOncePerCall() throws Exception {
        DeviceContext context = new DeviceContext();
        Profiles.document(new TestConfig(), context);
        List<String> methods = new ArrayList<>(DEVICE_COMPANIONS.keySet());
        methods.addAll(UNIQUE_COMPANIONS.keySet());
        for (String method : methods) {
            assertEquals(1, Companions.calls(method), method + " calls");
            List<Object> args = Companions.lastArguments(method);
            List<Object> texts = args;
            if (!WITHOUT_CONTEXT.contains(method)) {
                assertSame(context, args.get(0), method + " context");
                texts = args.subList(1, args.size());
            }
            assertEquals(TEXT_ARGUMENTS.getOrDefault(method, List.of()), texts, method + " texts");
        }
        assertEquals(0, Companions.classCalls("h"));
    }

    @Test
    void nonAsciiTextComesBackExactly() throws Exception {
        String text = "Grüße, 中文, emoji 😀 and 𝄞";
        Companions.set("a.b", text);
        JSONObject base = Profiles.json("{}");
        base.put("note", text);
        JSONObject document =
                Profiles.document(new TestConfig(), base, null, new DeviceContext().label(text));
        assertEquals(text, document.get("note"));
        JSONObject device = document.getJSONObject("device");
        assertEquals(text, device.get("carrier"));
        assertEquals(text, device.get("app"));
    }

    @Test
    void sealedDocumentCarriesTheHashOfItsOwnText() throws Exception {
        byte[] sealed =
                Profiles.seal(new TestConfig(), new JSONObject(), null, new DeviceContext());
        var opened = Profiles.opener().open(sealed);
        SealingTest.assertKey(opened.keyText, opened.text);
        byte[] again = Profiles.seal(new TestConfig(), new JSONObject(), null, new DeviceContext());
        assertFalse(Arrays.equals(sealed, again), "two calls gave the same bytes");
        assertNotEquals(opened.keyText, Profiles.opener().open(again).keyText);
    }

    private static Object distinctValue(String method) {
        Class<?> type = Companions.resultTypes().get(method);
        if (type == String.class) return "from " + method;
        if (type == JSONArray.class) return new JSONArray(List.of("from", method));
        return Profiles.json("{\"from\":\"" + method + "\"}");
    }
}
