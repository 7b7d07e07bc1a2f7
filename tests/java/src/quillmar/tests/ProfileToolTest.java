package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillmar.tests.Profiles.keys;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPairGenerator;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** build/bin/quillmar-profile: its options, exit statuses and environment overrides. */
class ProfileToolTest {
    @TempDir
    static Path dir;

    private static ChildProcess.Result tool(Map<String, String> environment, String... args)
            throws Exception {
        List<String> command = new ArrayList<>();
        command.add(Profiles.property("quillmar.profileTool"));
        command.addAll(List.of(args));
        ChildProcess.Result result = ChildProcess.run(command, environment, 120);
        ChildProcess.assertNoJniWarning(result);
        return result;
    }

    private static ChildProcess.Result tool(String... args) throws Exception {
        return tool(Map.of(), args);
    }

    private static String file(String name, String content) throws Exception {
        Path path = dir.resolve(name);
        Files.writeString(path, content, StandardCharsets.UTF_8);
        return path.toString();
    }

    private static void assertOneLineError(ChildProcess.Result result, int exit) {
        assertEquals(exit, result.exit, result::toString);
        assertEquals(0, result.stdoutBytes.length, result::toString);
        List<String> lines = result.stderr.lines()
                .filter(line -> line.startsWith("quillmar-profile: ")).toList();
        assertEquals(1, lines.size(), result::toString);
    }

    static Stream<Arguments> misuse() throws Exception {
        return Stream.of(
                Arguments.of("unknown option", new String[] {"--bogus"}),
                Arguments.of("missing value", new String[] {"--out"}),
                Arguments.of("bad base JSON", new String[] {"--base", "{\"a\":"}),
                Arguments.of("base not an object", new String[] {"--base", "[1]"}),
                Arguments.of("bad outer JSON", new String[] {"--outer", "nope"}),
                Arguments.of("missing config file",
                        new String[] {"--config", "/nonexistent/c.json"}),
                Arguments.of("config not JSON", new String[] {"--config", file("bad.json", "{")}),
                Arguments.of("global not a boolean",
                        new String[] {"--config", file("global.json", "{\"global\":\"yes\"}")}),
                Arguments.of("map not an object",
                        new String[] {"--config", file("mob.json", "{\"mob\":[1]}")}),
                Arguments.of("unknown config key",
                        new String[] {"--config", file("key.json", "{\"mobdata\":{}}")}),
                Arguments.of("--key without --show", new String[] {"--key", "k.pem"}),
                Arguments.of("unknown companions", new String[] {"--companions=other"}),
                Arguments.of("companions without =", new String[] {"--companions", "module"}),
                Arguments.of("missing framework file",
                        new String[] {"--framework", "/nonexistent/framework.json"}),
                Arguments.of("framework not JSON",
                        new String[] {"--framework", file("framework.json", "[")}),
                Arguments.of("--challenge without the module's classes",
                        new String[] {"--challenge", "00ff"}),
                Arguments.of("--entry without the module's classes", new String[] {"--entry"}),
                Arguments.of("challenge not hex",
                        new String[] {"--companions=module", "--challenge", "0g"}),
                Arguments.of("challenge of an odd length",
                        new String[] {"--companions=module", "--challenge", "abc"}),
                Arguments.of("negative attestation budget",
                        new String[] {"--attestation-budget", "-1"}));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("misuse")
    void misuseExitsWithTwo(String name, String[] args) throws Exception {
        assertOneLineError(tool(args), 2);
    }

    @Test
    void writesSealedBytesToStandardOutput() throws Exception {
        ChildProcess.Result result = tool();
        assertEquals(0, result.exit, result::toString);
        JSONObject document = Profiles.open(result.stdoutBytes);
        assertEquals(List.of("device", "unique"), keys(document));
        assertEquals("Quillmar Demo", document.getJSONObject("device").get("app"));
    }

    /**
     * What the device's commands write on standard error (a host's su refusing -v) stays out of
     * the tool's, or goes to QUILLMAR_COMMAND_STDERR.
     */
    @Test
    void commandsKeepTheirStandardErrorToThemselves() throws Exception {
        Path kept = dir.resolve("commands.err");
        ChildProcess.Result quiet = tool("--show");
        assertEquals(0, quiet.exit, quiet::toString);
        assertEquals("", quiet.stderr, quiet::toString);
        ChildProcess.Result keeping =
                tool(Map.of("QUILLMAR_COMMAND_STDERR", kept.toString()), "--show");
        assertEquals(0, keeping.exit, keeping::toString);
        assertEquals("", keeping.stderr, keeping::toString);
        assertTrue(Files.exists(kept), keeping::toString);
    }

    /** --version names the key the build seals for by the fingerprint the opener gives it. */
    @Test
    void versionNamesTheBuildsKey() throws Exception {
        ChildProcess.Result result = tool("--version");
        assertEquals(0, result.exit, result::toString);
        assertTrue(result.stdout.matches(
                "quillmar-profile \\S+ \\(library key sha256:[0-9a-f]{16}, IV text \\S+\\)\n"),
                result::toString);
    }

    @Test
    void showPrintsTheIndentedDocument() throws Exception {
        ChildProcess.Result result = tool("--show", "--base", "{\"first\":true}");
        assertEquals(0, result.exit, result::toString);
        assertTrue(result.stdout.startsWith("{\n  \"first\": true,\n  \"device\": {\n    \"app\""),
                result.stdout);
        JSONObject document = new JSONObject(result.stdout);
        assertEquals(Profiles.DEVICE_KEYS, keys(document.getJSONObject("device")));
    }

    @Test
    void optionsReachTheCall() throws Exception {
        String config = file("full.json", "{\"global\":true,\"mob\":{\"app\":\"Tool\"},"
                + "\"mobDevice\":{\"dev\":1},\"mobData\":{\"dat\":true}}");
        String out = dir.resolve("sealed.bin").toString();
        ChildProcess.Result result = tool("--config", config, "--base", "{\"b\":\"é😀\"}",
                "--outer", "{\"o\":1}", "--out", out);
        assertEquals(0, result.exit, result::toString);
        assertEquals(0, result.stdoutBytes.length);
        JSONObject document = Profiles.open(Files.readAllBytes(Path.of(out)));
        assertEquals(List.of("o", "data", "dat", "appList"), keys(document));
        JSONObject data = document.getJSONObject("data");
        assertEquals(List.of("b", "device", "unique", "dev"), keys(data));
        assertEquals("é😀", data.get("b"));
        assertEquals("Tool", data.getJSONObject("device").get("app"));
    }

    @Test
    void moduleCompanionsAnswerFromTheFramework() throws Exception {
        String framework = file("quillnet.json", "{\"sdk\": 35, \"telephony\":"
                + " {\"operatorName\": \"Quillnet\", \"imei\": \"490154203237518\"},"
                + " \"permissions\": [\"android.permission.READ_PHONE_STATE\"]}");
        ChildProcess.Result module =
                tool("--show", "--companions=module", "--framework", framework);
        assertEquals(0, module.exit, module::toString);
        JSONObject device = new JSONObject(module.stdout).getJSONObject("device");
        assertEquals("Quillnet", device.get("carrier"));
        assertEquals("", device.get("idv"), "from Android 10 only privileged apps get the IMEI");
        assertTrue(new JSONObject(device.getString("jbd")).has("evidence"), device::toString);

        ChildProcess.Result standins = tool("--show", "--framework", framework);
        assertEquals(0, standins.exit, standins::toString);
        assertEquals("T-Mobile",
                new JSONObject(standins.stdout).getJSONObject("device").get("carrier"));
    }

    @Test
    void ivFileAndKeyOptionsOpenWithTheGivenValues() throws Exception {
        String iv = file("iv.txt", Profiles.property("quillmar.ivText") + "\n");
        assertEquals(0, tool("--show", "--iv-file", iv).exit);

        KeyPairGenerator generator = KeyPairGenerator.getInstance("RSA");
        generator.initialize(1024);
        String pem = "-----BEGIN PRIVATE KEY-----\n"
                + Base64.getMimeEncoder().encodeToString(
                        generator.generateKeyPair().getPrivate().getEncoded())
                + "\n-----END PRIVATE KEY-----\n";
        assertOneLineError(tool("--show", "--key", file("other.pem", pem)), 1);
    }

    @Test
    void environmentOverridesTheIvAndTheLibrary() throws Exception {
        assertOneLineError(tool(Map.of("QUILLMAR_IV_TEXT", "0123456789abcdef"), "--show"), 1);
        ChildProcess.Result missing =
                tool(Map.of("QUILLMAR_LIBRARY_DIR", dir.resolve("no-library").toString()));
        assertOneLineError(missing, 1);
        assertTrue(missing.stderr.contains("cannot load"), missing::toString);

        Path copy = Files.createDirectories(dir.resolve("other-build"));
        Files.copy(Path.of(Profiles.property("quillmar.libraryDir"), "libquillmar-lib.so"),
                copy.resolve("libquillmar-lib.so"));
        ChildProcess.Result other = tool(Map.of("QUILLMAR_LIBRARY_DIR", copy.toString()), "--show");
        assertEquals(0, other.exit, other::toString);
        assertFalse(other.stdout.isEmpty());
    }
}
