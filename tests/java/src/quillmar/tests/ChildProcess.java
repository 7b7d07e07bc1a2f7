package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/** Runs a command to its end with a time limit, capturing its output. */
final class ChildProcess {
    /** The lines -Xcheck:jni prints for a fault; they go to standard output. */
    static final Pattern JNI_WARNING = Pattern.compile(
            "WARNING in native method:|WARNING: JNI local refs:|FATAL ERROR in native method:");

    static final class Result {
        final int exit;
        final String stdout;
        final String stderr;
        final byte[] stdoutBytes;

        Result(int exit, byte[] stdout, String stderr) {
            this.exit = exit;
            this.stdoutBytes = stdout;
            this.stdout = new String(stdout, StandardCharsets.UTF_8);
            this.stderr = stderr;
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n--- stdout\n" + stdout + "\n--- stderr\n" + stderr;
        }
    }

    private ChildProcess() {}

    static Result run(List<String> command, Map<String, String> environment, long timeoutSeconds)
            throws IOException, InterruptedException {
        Path out = Files.createTempFile("quillmar-child", ".out");
        Path err = Files.createTempFile("quillmar-child", ".err");
        try {
            ProcessBuilder builder = new ProcessBuilder(command)
                    .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")))
                    .redirectOutput(out.toFile())
                    .redirectError(err.toFile());
            builder.environment().putAll(environment);
            Process process = builder.start();
            if (!process.waitFor(timeoutSeconds, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
                fail("timed out after " + timeoutSeconds + " s: " + command);
            }
            return new Result(process.exitValue(), Files.readAllBytes(out),
                    Files.readString(err, StandardCharsets.UTF_8));
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
        }
    }

    /**
     * A JVM like this one (-Xcheck:jni, the same library path and quillmar.*
     * properties) running mainClass; it must report no JNI fault.
     */
    static Result java(List<String> jvmOptions, String classpath, String mainClass, String... args)
            throws IOException, InterruptedException {
        return java(jvmOptions, Map.of(), classpath, mainClass, args);
    }

    /** The same, with these environment variables added. */
    static Result java(List<String> jvmOptions, Map<String, String> environment, String classpath,
            String mainClass, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(
                Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-Djava.library.path=" + System.getProperty("java.library.path")));
        command.addAll(jvmOptions);
        for (String name : System.getProperties().stringPropertyNames()) {
            if (name.startsWith("quillmar.")) {
                command.add("-D" + name + "=" + System.getProperty(name));
            }
        }
        command.addAll(List.of("-cp", classpath, mainClass));
        command.addAll(List.of(args));
        Result result = run(command, environment, 300);
        assertNoJniWarning(result);
        return result;
    }

    static void assertNoJniWarning(Result result) {
        assertFalse(JNI_WARNING.matcher(result.stdout).find()
                        || JNI_WARNING.matcher(result.stderr).find(),
                () -> "the JVM reported a JNI fault:\n" + result);
    }
}
