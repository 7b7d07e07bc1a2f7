package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * 1,000 calls in one fresh JVM: the native heap stops growing after the
 * warm-up, no descriptor stays open and no child process is left. Local
 * references are checked by -Xcheck:jni in that JVM. The JVM interprets only
 * and collects with one thread, so that its own allocations keep still.
 */
class LeakTest {
    private static final int WARMUP = 400;
    private static final int BATCHES = 4;
    private static final int BATCH_SIZE = 200;
    /** Growth allowed from batch 1 to the last; the smallest leak per call, 32 bytes, is 19 KB. */
    private static final long HEAP_SLACK_BYTES = 4 * 1024;

    private static final Pattern LINE =
            Pattern.compile("batch (\\d+) heap (\\d+) fds (\\d+) children (\\d+)");

    @Test
    void thousandCallsLeakNothing() throws Exception {
        // Without per-thread caches, memory that any thread freed counts as free:
        // the figure is then what is really held, whatever thread ran when.
        ChildProcess.Result result = ChildProcess.java(List.of("-Xint", "-XX:+UseSerialGC"),
                Map.of("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"),
                Profiles.property("quillmar.testClasspath"), LeakCheck.class.getName(),
                String.valueOf(WARMUP), String.valueOf(BATCHES), String.valueOf(BATCH_SIZE));
        assertEquals(0, result.exit, result::toString);
        List<long[]> batches = new ArrayList<>();
        Matcher line = LINE.matcher(result.stdout);
        while (line.find()) {
            batches.add(new long[] {Long.parseLong(line.group(2)), Long.parseLong(line.group(3)),
                    Long.parseLong(line.group(4))});
        }
        assertEquals(BATCHES + 1, batches.size(), result::toString);

        // The first batch after the warm-up still settles the JVM's own tables.
        long[] first = batches.get(1);
        long[] last = batches.get(BATCHES);
        long growth = last[0] - first[0];
        assertTrue(growth <= HEAP_SLACK_BYTES, "native heap grew by " + growth + " bytes in "
                + (BATCHES - 1) * BATCH_SIZE + " calls:\n" + result.stdout);
        for (long[] batch : batches) {
            assertEquals(first[1], batch[1], "open descriptors:\n" + result.stdout);
            assertEquals(0, batch[2], "live child processes:\n" + result.stdout);
        }
    }
}
