package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillmar.tests.Profiles.DEVICE_KEYS;
import static quillmar.tests.Profiles.UNKNOWN;
import static quillmar.tests.Profiles.keys;

import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Loading the library in a fresh JVM without the helper class, or whose helper
 * class lacks the native method, declares it differently or in Java: the load
 * fails. The real helper class, and one that declares the method on instances,
 * are the controls. Then calls in a JVM whose companion classes lack classes
 * or methods.
 */
class LoadTest {
    private static String variantJar(String name) {
        return Paths.get(Profiles.property("quillmar.loadVariantDir"), name + ".jar").toString();
    }

    private static ChildProcess.Result loadCheck(String classpath, String... args)
            throws Exception {
        List<String> all = new ArrayList<>(List.of("quillmar-lib"));
        all.addAll(List.of(args));
        ChildProcess.Result result = ChildProcess.java(List.of(),
                Profiles.property("quillmar.loadCheckJar") + ":" + classpath,
                "quillmar.loadcheck.LoadCheck", all.toArray(new String[0]));
        assertEquals(0, result.exit, result::toString);
        return result;
    }

    /** The document of the call that LoadCheck made and printed. */
    private static JSONObject calledDocument(ChildProcess.Result result) {
        List<String> lines = result.stdout.strip().lines().toList();
        assertEquals("loaded", lines.get(0), result::toString);
        assertTrue(lines.size() == 2 && lines.get(1).startsWith("sealed "), result::toString);
        return Profiles.open(Base64.getDecoder().decode(lines.get(1).substring(7)));
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"no-class", "no-method", "other-signature", "not-native", "real",
            "instance-method"})
    void loadSucceedsOnlyWithTheRealHelperClass(String variant) throws Exception {
        String classpath = "";
        if (!variant.equals("no-class")) classpath = Profiles.property("quillmar.productClasspath");
        if (!variant.equals("real") && !variant.equals("no-class")) {
            classpath = variantJar("quillmar-load-" + variant) + ":" + classpath;
        }
        ChildProcess.Result result = loadCheck(classpath);
        String outcome = result.stdout.strip();
        if (variant.equals("real") || variant.equals("instance-method")) {
            assertEquals("loaded", outcome, result::toString);
            return;
        }
        // HotSpot throws the error that FindClass or RegisterNatives left
        // pending (NoClassDefFoundError, NoSuchMethodError), else an
        // UnsatisfiedLinkError for the refused version: all linkage errors.
        assertTrue(outcome.startsWith("failed "), outcome);
        String error = outcome.substring("failed ".length(), outcome.indexOf(':'));
        assertTrue(LinkageError.class.isAssignableFrom(Class.forName(error)), outcome);
    }

    @Test
    void nativeMethodDeclaredOnInstancesGivesTheDocument() throws Exception {
        ChildProcess.Result result = loadCheck(variantJar("quillmar-load-instance-method") + ":"
                + Profiles.property("quillmar.productClasspath"), "call");
        JSONObject document = calledDocument(result);
        assertEquals(List.of("device", "unique"), keys(document));
        assertEquals(DEVICE_KEYS, keys(document.getJSONObject("device")));
    }

    static Stream<Arguments> missingCompanions() {
        return Stream.of(
                Arguments.of("missing-classes", List.of("py", "cpuname", "loc"),
                        List.of("br_info", "mo_pro", "part", "c_mod", "mem")),
                Arguments.of("missing-methods", List.of("mems"), List.of("part", "mem")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("missingCompanions")
    void missingCompanionGivesThePlaceholderOrNoEntryAndNothingPending(String variant,
            List<String> unknownDeviceKeys, List<String> absentUniqueKeys) throws Exception {
        // The product classpath with the variant in place of the full stand-ins.
        List<String> classpath = new ArrayList<>();
        for (String entry : Profiles.property("quillmar.productClasspath").split(":")) {
            classpath.add(entry.endsWith("/quillmar-standins.jar")
                    ? variantJar("quillmar-companions-" + variant) : entry);
        }
        // A Java exception left pending would come out of the call as "threw".
        JSONObject document = calledDocument(loadCheck(String.join(":", classpath), "call"));
        JSONObject device = document.getJSONObject("device");
        JSONObject unique = document.getJSONObject("unique");
        assertEquals(DEVICE_KEYS, keys(device));
        for (String key : DEVICE_KEYS) {
            boolean unknown = unknownDeviceKeys.contains(key) || key.equals("androidId");
            assertEquals(unknown, UNKNOWN.equals(device.get(key)), key + " in " + device);
        }
        for (String key : List.of("br_info", "mo_pro", "part", "c_mod", "mem")) {
            assertEquals(!absentUniqueKeys.contains(key), unique.has(key), key + " in " + unique);
        }
    }
}
