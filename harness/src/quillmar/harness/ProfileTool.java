package quillmar.harness;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import com.pelorix.mobinfo.Quillmar;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.util.HashMap;
import java.util.Iterator;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.json.JSONException;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * quillmar-profile: makes one call of the native method in this JVM with the
 * demo app's context and writes the sealed bytes, or with --show the opened
 * document. Exit status: 0 done, 1 the call or the opening failed, 2 misuse.
 */
public final class ProfileTool {
    static final String USAGE = "usage: quillmar-profile [--out FILE] [--config FILE]"
            + " [--base JSON] [--outer JSON] [--companions=standins|module] [--framework FILE]"
            + " [--slow METHOD=MILLIS]... [--entry] [--challenge HEX] [--attestation-budget MILLIS]"
            + " [--attestation-root DIR] [--show [--key FILE] [--iv-file FILE]]";
    /** The longest wait for the entry class's callback; the call itself is bounded far below. */
    static final long ENTRY_WAIT_SECONDS = 120;
    /** One line per option, for --help (the launcher adds --version). */
    static final String[][] OPTION_HELP = {
        {"--out FILE", "write the sealed bytes to FILE instead of standard output"},
        {"--show", "print the opened document as indented JSON instead"},
        {"--key FILE", "with --show: open with this private key instead of keys/dev"},
        {"--iv-file FILE", "with --show: open with this IV text instead of the build's"},
        {"--config FILE", "the configuration: \"global\", \"mob\", \"mobDevice\", \"mobData\""},
        {"--base JSON", "the base object's starting entries"},
        {"--outer JSON", "the outer object"},
        {"--companions=standins|module", "the configurable stand-ins, or the module's classes"},
        {"--framework FILE", "the framework side of a device for the stand-ins"},
        {"--slow METHOD=MILLIS", "make a framework method take this long (repeatable)"},
        {"--entry", "call through the module's public entry class instead"},
        {"--time", "say on standard error how long the call took, in milliseconds"},
        {"--challenge HEX", "with the entry class: the key attestation challenge (implies --entry)"},
        {"--attestation-budget MILLIS", "the entry class's time for key attestation"},
        {"--attestation-root DIR", "the keystore stand-in's root (root.pem, root-key.pem)"},
        {"-h, --help", "print this help and exit"},
        {"--version", "print the version and the build's key fingerprint and exit"},
    };

    static String help() {
        StringBuilder text = new StringBuilder(USAGE).append("\n\noptions:\n");
        for (String[] option : OPTION_HELP) {
            text.append(String.format("  %-30s %s%n", option[0], option[1]));
        }
        return text.toString();
    }

    /** A class of the module that the stand-in companions lack. */
    static final String MODULE_CLASS = "com.pelorix.mobinfo.platform.AppContext";
    /** The keystore stand-in's root: a folder with root.pem and root-key.pem. */
    static final String ATTESTATION_ROOT = "quillmar.attestationRoot";
    private static final Set<String> CONFIG_KEYS = Set.of("global", "mob", "mobDevice", "mobData");

    /** Misuse: a bad option, bad JSON or an unreadable input file. */
    static final class UsageException extends Exception {
        private static final long serialVersionUID = 1L;

        UsageException(String message) {
            super(message);
        }
    }

    /** The call or the opening failed. */
    static final class FailureException extends Exception {
        private static final long serialVersionUID = 1L;

        FailureException(String message) {
            super(message);
        }
    }

    private Path out;
    private boolean show;
    private Path key;
    private Path ivFile;
    private ToolConfig config = new ToolConfig(false, null, null, null);
    private JSONObject base = new JSONObject();
    private JSONObject outer;
    private boolean moduleCompanions;
    private JSONObject framework;
    private boolean entry;
    private boolean time;
    private byte[] challenge;
    private long attestationBudget = Quillmar.DEFAULT_ATTESTATION_BUDGET_MILLIS;
    private final DeviceContext context = new DeviceContext();

    private ProfileTool() {}

    public static void main(String[] args) {
        System.exit(run(args, System.out, messages()));
    }

    /**
     * Where the tool's own messages go: the launcher keeps the process's standard error for the
     * device's commands and names the real one in {@code quillmar.messages}.
     */
    private static PrintStream messages() {
        String path = System.getProperty("quillmar.messages");
        if (path == null || path.isEmpty()) return System.err;
        try {
            PrintStream stream =
                    new PrintStream(new FileOutputStream(path, true), true, StandardCharsets.UTF_8);
            System.setErr(stream);
            return stream;
        } catch (IOException e) {
            return System.err;
        }
    }

    static int run(String[] args, PrintStream stdout, PrintStream stderr) {
        ProfileTool tool = new ProfileTool();
        try {
            if (tool.parse(args)) {
                stdout.print(help());
                return 0;
            }
            tool.write(tool.produce(), stdout);
            return 0;
        } catch (UsageException e) {
            stderr.println("quillmar-profile: " + oneLine(e.getMessage()) + " (--help for usage)");
            return 2;
        } catch (FailureException e) {
            stderr.println("quillmar-profile: " + oneLine(e.getMessage()));
            return 1;
        }
    }

    /** Reads the options; true when only the usage was asked for. */
    private boolean parse(String[] args) throws UsageException {
        boolean showOptions = false;
        for (int i = 0; i < args.length; i++) {
            String option = args[i];
            switch (option) {
                case "--help":
                case "-h":
                    return true;
                case "--show":
                    show = true;
                    break;
                case "--out":
                    out = Paths.get(value(args, ++i, option));
                    break;
                case "--key":
                    key = Paths.get(value(args, ++i, option));
                    showOptions = true;
                    break;
                case "--iv-file":
                    ivFile = Paths.get(value(args, ++i, option));
                    showOptions = true;
                    break;
                case "--config":
                    config = readConfig(Paths.get(value(args, ++i, option)));
                    break;
                case "--base":
                    base = parseObject(value(args, ++i, option), option);
                    break;
                case "--outer":
                    outer = parseObject(value(args, ++i, option), option);
                    break;
                case "--companions=standins":
                    moduleCompanions = false;
                    break;
                case "--companions=module":
                    moduleCompanions = true;
                    break;
                case "--framework":
                    framework = readFramework(Paths.get(value(args, ++i, option)));
                    break;
                case "--slow":
                    slow(value(args, ++i, option));
                    break;
                case "--entry":
                    entry = true;
                    break;
                case "--time":
                    time = true;
                    break;
                case "--challenge":
                    challenge = hex(value(args, ++i, option));
                    entry = true;
                    break;
                case "--attestation-budget":
                    attestationBudget = millis(value(args, ++i, option), option);
                    break;
                case "--attestation-root":
                    System.setProperty(ATTESTATION_ROOT, value(args, ++i, option));
                    break;
                default:
                    if (option.startsWith("--companions")) {
                        throw new UsageException("--companions takes =standins or =module");
                    }
                    throw new UsageException("unknown option '" + option + "'");
            }
        }
        if (showOptions && !show) throw new UsageException("--key and --iv-file need --show");
        if (entry && !moduleCompanions) {
            throw new UsageException("--entry and --challenge need --companions=module");
        }
        return false;
    }

    /** The challenge as hex digits, as the server prints it. */
    private static byte[] hex(String text) throws UsageException {
        if (text.length() % 2 != 0 || !text.matches("[0-9a-fA-F]*")) {
            throw new UsageException("--challenge needs an even number of hex digits");
        }
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    private static long millis(String text, String option) throws UsageException {
        try {
            long value = Long.parseLong(text);
            if (value < 0) throw new NumberFormatException();
            return value;
        } catch (NumberFormatException e) {
            throw new UsageException(option + " needs milliseconds, not '" + text + "'");
        }
    }

    /** METHOD=MILLIS: the context's framework method takes that long at each call. */
    private void slow(String setting) throws UsageException {
        int equals = setting.indexOf('=');
        String method = equals < 0 ? setting : setting.substring(0, equals);
        if (!DeviceContext.METHODS.contains(method)) {
            throw new UsageException("--slow: no framework method '" + method + "'");
        }
        try {
            long millis = Long.parseLong(setting.substring(equals + 1));
            if (equals < 0 || millis < 0) throw new NumberFormatException();
            context.slow(method, millis);
        } catch (NumberFormatException e) {
            throw new UsageException("--slow needs METHOD=MILLIS, not '" + setting + "'");
        }
    }

    private static String value(String[] args, int index, String option) throws UsageException {
        if (index >= args.length) throw new UsageException(option + " needs a value");
        return args[index];
    }

    private static JSONObject parseObject(String text, String what) throws UsageException {
        try {
            return new JSONObject(text);
        } catch (JSONException e) {
            throw new UsageException(what + ": not a JSON object: " + e.getMessage());
        }
    }

    private static JSONObject readFramework(Path file) throws UsageException {
        try {
            return Framework.read(file);
        } catch (IOException e) {
            throw new UsageException("cannot read the framework description " + file + ": " + e);
        } catch (JSONException e) {
            throw new UsageException(file + ": not a JSON object: " + e.getMessage());
        }
    }

    private static ToolConfig readConfig(Path file) throws UsageException {
        String text;
        try {
            text = Files.readString(file, StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new UsageException("cannot read the configuration " + file + ": " + e);
        }
        JSONObject json = parseObject(text, file.toString());
        for (Iterator<String> keys = json.keys(); keys.hasNext();) {
            String name = keys.next();
            if (!CONFIG_KEYS.contains(name)) {
                throw new UsageException(file + ": unknown key \"" + name
                        + "\" (expected global, mob, mobDevice, mobData)");
            }
        }
        Object global = json.opt("global");
        if (global != null && !(global instanceof Boolean)) {
            throw new UsageException(file + ": \"global\" must be true or false");
        }
        return new ToolConfig(Boolean.TRUE.equals(global), map(json, "mob", file),
                map(json, "mobDevice", file), map(json, "mobData", file));
    }

    private static HashMap<String, Object> map(JSONObject json, String name, Path file)
            throws UsageException {
        Object value = json.opt(name);
        if (value == null) return null;
        if (!(value instanceof JSONObject)) {
            throw new UsageException(file + ": \"" + name + "\" must be a JSON object");
        }
        JSONObject object = (JSONObject) value;
        HashMap<String, Object> entries = new HashMap<>();
        for (Iterator<String> keys = object.keys(); keys.hasNext();) {
            String key = keys.next();
            entries.put(key, object.opt(key));
        }
        return entries;
    }

    private byte[] produce() throws FailureException {
        try {
            PxMobHelper.load();
        } catch (LinkageError e) {
            throw new FailureException("cannot load lib" + PxMobHelper.LIBRARY + ".so from "
                    + System.getProperty("java.library.path") + ": " + e);
        }
        if (moduleCompanions && !onClasspath(MODULE_CLASS)) {
            throw new FailureException("--companions=module: the module's classes are not on"
                    + " the classpath (run through the quillmar-profile launcher)");
        }
        if (framework != null) FrameworkSetup.apply(framework, context);
        long started = System.nanoTime();
        byte[] sealed = entry ? throughEntryClass()
                : PxMobHelper.getPostParamForQuillmar(config, base, outer, context);
        if (time) {
            System.err.println("quillmar-profile: the call took "
                    + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started) + " ms");
        }
        if (sealed == null) throw new FailureException("the native method returned null");
        if (!show) return sealed;
        return (openedDocument(sealed) + "\n").getBytes(StandardCharsets.UTF_8);
    }

    /** One collection through the module's entry class, as an app makes it. */
    private byte[] throughEntryClass() throws FailureException {
        CountDownLatch done = new CountDownLatch(1);
        AtomicReference<byte[]> payload = new AtomicReference<>();
        new Quillmar(context, config, attestationBudget).collect(base, outer, challenge, bytes -> {
            payload.set(bytes);
            done.countDown();
        });
        try {
            if (!done.await(ENTRY_WAIT_SECONDS, TimeUnit.SECONDS)) {
                throw new FailureException("the entry class gave no payload within "
                        + ENTRY_WAIT_SECONDS + " s");
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new FailureException("interrupted while waiting for the entry class");
        }
        return payload.get();
    }

    private static boolean onClasspath(String name) {
        try {
            Class.forName(name, false, ProfileTool.class.getClassLoader());
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    private String openedDocument(byte[] sealed) throws FailureException {
        Path keyFile = key != null ? key : Paths.get(property("quillmar.privateKey", "--key"));
        String ivText = ivFile != null ? readIv(ivFile) : property("quillmar.ivText", "--iv-file");
        try {
            PayloadOpener opener =
                    new PayloadOpener(PayloadOpener.readPrivateKey(keyFile), ivText);
            return new JSONObject(opener.open(sealed).text).toString(2);
        } catch (IOException | GeneralSecurityException | IllegalArgumentException e) {
            throw new FailureException(
                    "cannot open the payload with " + keyFile + ": " + e.getMessage());
        } catch (JSONException e) {
            throw new FailureException("the opened text is not a JSON object: " + e.getMessage());
        }
    }

    private static String readIv(Path file) throws FailureException {
        try {
            return Files.readString(file, StandardCharsets.UTF_8).replaceFirst("\r?\n$", "");
        } catch (IOException e) {
            throw new FailureException("cannot read the IV file " + file + ": " + e);
        }
    }

    private static String property(String name, String option) throws FailureException {
        String value = System.getProperty(name);
        if (value == null) throw new FailureException("no -D" + name + " given; pass " + option);
        return value;
    }

    private void write(byte[] bytes, PrintStream stdout) throws FailureException {
        if (out == null) {
            stdout.write(bytes, 0, bytes.length);
            stdout.flush();
            if (stdout.checkError()) throw new FailureException("cannot write to standard output");
            return;
        }
        try (OutputStream file = Files.newOutputStream(out)) {
            file.write(bytes);
        } catch (IOException e) {
            throw new FailureException("cannot write " + out + ": " + e);
        }
    }

    private static String oneLine(String message) {
        return String.valueOf(message).replaceAll("\\s*[\\r\\n]+\\s*", " ");
    }

    /** The configuration given by --config; the maps are handed out as they are. */
    private static final class ToolConfig implements ConfigInterface {
        private final boolean global;
        private final Map<String, Object> mob;
        private final Map<String, Object> mobDevice;
        private final Map<String, Object> mobData;

        ToolConfig(boolean global, Map<String, Object> mob, Map<String, Object> mobDevice,
                Map<String, Object> mobData) {
            this.global = global;
            this.mob = mob;
            this.mobDevice = mobDevice;
            this.mobData = mobData;
        }

        @Override
        public boolean getGlobalHelper() {
            return global;
        }

        @Override
        public Map<String, Object> getMobMap() {
            return mob;
        }

        @Override
        public Map<String, Object> getMobDeviceMap() {
            return mobDevice;
        }

        @Override
        public Map<String, Object> getMobDataMap() {
            return mobData;
        }
    }
}
