package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Paths;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Loading the library in a fresh JVM without the helper class, or whose helper
 * class lacks the native method, declares it differently or in Java: the load
 * fails. The real helper class is the control.
 */
class LoadTest {
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"no-class", "no-method", "other-signature", "not-native", "real"})
    void loadSucceedsOnlyWithTheRealHelperClass(String variant) throws Exception {
        String dir = Profiles.property("quillmar.loadVariantDir");
        String classpath = Profiles.property("quillmar.loadCheckJar");
        if (!variant.equals("no-class")) {
            classpath += ":" + Profiles.property("quillmar.productClasspath");
        }
        if (!variant.equals("real") && !variant.equals("no-class")) {
            classpath = Paths.get(dir, "quillmar-load-" + variant + ".jar") + ":" + classpath;
        }
        ChildProcess.Result result = ChildProcess.java(List.of(), classpath,
                "quillmar.loadcheck.LoadCheck", "quillmar-lib");
        assertEquals(0, result.exit, result::toString);
        String outcome = result.stdout.strip();
        if (variant.equals("real")) {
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
}
