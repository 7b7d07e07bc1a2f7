package com.pelorix.mobinfo.platform;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.pelorix.mobinfo.checks.CheckEnv;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The module's file and property readers. */
class PlatformReadersTest {
    @TempDir
    static Path dir;

    /** Within a library call a file under /proc is read once; outside one, at every read. */
    @Test
    void procFilesOncePerCall() throws Exception {
        Path file = Files.writeString(dir.resolve("outside"), "x");
        Object[] reads = new Object[6];
        Thread caller = new Thread(() -> {
            reads[0] = FileText.read("/proc/self/status", 4096);
            reads[1] = FileText.read("/proc/self/status", 4096);
            CallScope.begin();
            reads[2] = FileText.read("/proc/self/status", 4096);
            reads[3] = FileText.read("/proc/self/status", 4096);
            reads[4] = FileText.read(file.toString(), 16);
            reads[5] = FileText.read(file.toString(), 16);
        });
        caller.start();
        caller.join();
        assertNotSame(reads[0], reads[1], "outside a call");
        assertSame(reads[2], reads[3], "within a call");
        assertNotSame(reads[4], reads[5], "a file elsewhere, within a call");
    }

    @Test
    void statesOfPaths() throws Exception {
        Path file = Files.writeString(dir.resolve("file"), "x");
        assertEquals(FileText.State.PRESENT, FileText.state(file.toString()));
        assertEquals(FileText.State.PRESENT, FileText.state(dir.toString()));
        assertEquals(FileText.State.ABSENT, FileText.state(dir.resolve("none").toString()));
        // A file where a folder of the path should be is as absent as a missing one.
        assertEquals(FileText.State.ABSENT, FileText.state(file.resolve("below").toString()));
    }

    /**
     * A folder that does not resolve answers for the paths below it; a name missing from a folder
     * that exists says nothing about its siblings. Each path is asked in this order of one call.
     */
    @Test
    void statesOfPathsInOneCall() throws Exception {
        Path tree = Files.createDirectories(dir.resolve("tree/bin"));
        Files.writeString(tree.resolve("su"), "x");
        Files.writeString(dir.resolve("tree/file"), "x");
        CheckEnv env = new AndroidCheckEnv(null);
        String root = dir.resolve("tree").toString();
        String[][] cases = {
            {"/bin/none", "ABSENT"},
            {"/bin/su", "PRESENT"},
            {"/xbin/su", "ABSENT"},
            {"/xbin/busybox", "ABSENT"},
            {"/xbin/deeper/su", "ABSENT"},
            {"/file/below", "ABSENT"},
            {"/file", "PRESENT"},
            {"/bin", "PRESENT"},
            {"/bin/../bin/su", "PRESENT"},
        };
        for (String[] c : cases) {
            assertEquals(CheckEnv.FileState.valueOf(c[1]), env.fileState(root + c[0]), c[0]);
        }
        // Made after the call found the folder missing: a new call sees it.
        Files.createDirectories(dir.resolve("tree/xbin"));
        Files.writeString(dir.resolve("tree/xbin/busybox"), "x");
        assertEquals(CheckEnv.FileState.PRESENT,
                new AndroidCheckEnv(null).fileState(root + "/xbin/busybox"));
    }

    /** The tables of one call share what its stats found; the next call looks again. */
    @Test
    void readersOfOneCallShareTheirStats() throws Exception {
        Path folder = Files.createDirectories(dir.resolve("shared"));
        String path = folder.resolve("su").toString();
        CheckEnv.FileState[] states = new CheckEnv.FileState[3];
        Thread caller = new Thread(() -> {
            CallScope.begin();
            states[0] = new AndroidCheckEnv(null).fileState(path);
            try {
                Files.writeString(Path.of(path), "x");
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
            states[1] = new AndroidCheckEnv(null).fileState(path);
            CallScope.begin();
            states[2] = new AndroidCheckEnv(null).fileState(path);
        });
        caller.start();
        caller.join();
        assertEquals(CheckEnv.FileState.ABSENT, states[0]);
        assertEquals(CheckEnv.FileState.ABSENT, states[1], "another table of the same call");
        assertEquals(CheckEnv.FileState.PRESENT, states[2], "the next call");
    }

    /** Below a folder this process may not search, a stat tells refused from missing. */
    @Test
    void aFolderThatMayNotBeSearchedCannotTell() throws Exception {
        assumeFalse("root".equals(System.getProperty("user.name")), "root searches every folder");
        Path locked = Files.createDirectories(dir.resolve("locked"));
        Files.writeString(locked.resolve("su"), "x");
        locked.toFile().setExecutable(false, false);
        try {
            CheckEnv env = new AndroidCheckEnv(null);
            assertEquals(CheckEnv.FileState.UNREADABLE, env.fileState(locked + "/su"));
            assertEquals(CheckEnv.FileState.UNREADABLE, env.fileState(locked + "/none"));
            assertEquals(CheckEnv.FileState.UNREADABLE, env.fileState(locked + "/none/below"));
        } finally {
            locked.toFile().setExecutable(true, false);
        }
    }

    @Test
    void readsRegularFilesOnlyAndUpToTheLimit() throws Exception {
        Path big = dir.resolve("big");
        Files.write(big, new byte[200_000]);
        assertEquals(150_000, FileText.read(big.toString(), 150_000).length());
        Path empty = Files.write(dir.resolve("empty"), new byte[0]);
        assertEquals("", FileText.read(empty.toString(), 10));
        assertEquals("\uFFFDok", FileText.read(Files.write(dir.resolve("bad"),
                new byte[] {(byte) 0xC3, 'o', 'k'}).toString(), 10));
        assertNull(FileText.read(dir.toString(), 10), "a folder");
        assertNull(FileText.read(dir.resolve("none").toString(), 10));

        Path fifo = dir.resolve("fifo");
        Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).start();
        assertEquals(0, mkfifo.waitFor());
        // Nobody writes the FIFO: opening it would block for ever.
        assertTimeoutPreemptively(Duration.ofSeconds(5),
                () -> assertNull(FileText.read(fifo.toString(), 10)));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "first of several | Hardware\t: SM8150\\nHardware\t: other | Hardware | SM8150",
        "spaces around the colon | model name  :  Intel(R) Xeon(R) | model name | Intel(R) Xeon(R)",
        "missing | processor\t: 0 | Hardware | ",
        "a longer name is another | Hardware revision\t: 2 | Hardware | ",
    })
    void fieldsOfColonLists(String name, String text, String field, String expected) {
        assertEquals(expected, FileText.field(text.replace("\\n", "\n"), field));
    }

    @Test
    void getpropListingLines() {
        Map<String, String> values = SystemProperties.parse("[ro.build.tags]: [test-keys]\n"
                + "[ro.empty]: []\n[with.brackets]: [a]: [b]]\n"
                + "not a line\n[half.line]: [cut\n");
        assertEquals("test-keys", values.get("ro.build.tags"));
        assertEquals("", values.get("ro.empty"));
        assertEquals("a]: [b]", values.get("with.brackets"));
        assertEquals(3, values.size(), values::toString);
        assertNull(SystemProperties.parse(null));
    }

    @Test
    void aMissingGetpropMakesEveryPropertyUnknown() {
        assumeFalse(Files.exists(Path.of(SystemProperties.GETPROP)), "this machine has a getprop");
        assertNull(new SystemProperties().get("ro.build.tags"));
        assertNull(new SystemProperties().get("init.svc.adbd"));
    }

    /**
     * The reader on a virtual device with its own getprop, in a JVM of its own there (one listing
     * serves a process): the value, and the time the reader took, which must stay far below the
     * time a getprop that hangs would take without the reader's bound of 300 ms.
     */
    @ParameterizedTest(name = "{0}: {1}")
    @CsvSource(delimiter = '|', value = {
        "phone-full  | ro.build.tags        | [release-keys]",
        "phone-full  | ro.unset.on.device   | []",
        "all-hanging | ro.build.tags        | null",
    })
    void getpropOnDevices(String device, String name, String expected) throws Exception {
        String checkout = System.getProperty("quillmar.checkout");
        String build = System.getProperty("quillmar.build");
        assumeTrue(checkout != null && build != null, "no checkout and build named");
        assumeTrue(new ProcessBuilder("sh", "-c", "command -v bwrap").start().waitFor() == 0,
                "no bwrap");
        Process run = new ProcessBuilder(checkout + "/devices/run", "--build", build,
                checkout + "/devices/" + device, "--",
                System.getProperty("java.home") + "/bin/java", "-cp",
                System.getProperty("java.class.path"), PlatformReadersTest.class.getName(), name)
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        String[] seen = new String(run.getInputStream().readAllBytes(), StandardCharsets.UTF_8)
                .trim().split(" ", 2);
        assertEquals(0, run.waitFor(), "devices/run");
        assertEquals(expected, seen[seen.length - 1]);
        assertTrue(Long.parseLong(seen[0]) < GETPROP_ROOM_MILLIS, seen[0] + " ms");
    }

    /** The bound of 300 ms, with room for a loaded machine. */
    static final long GETPROP_ROOM_MILLIS = 1500;

    /** On a device: "MILLIS [VALUE]", or "MILLIS null", of one read of the named property. */
    public static void main(String[] args) {
        long start = System.nanoTime();
        String value = new SystemProperties().get(args[0]);
        long millis = (System.nanoTime() - start) / 1_000_000;
        System.out.println(millis + " " + (value == null ? "null" : "[" + value + "]"));
    }
}
