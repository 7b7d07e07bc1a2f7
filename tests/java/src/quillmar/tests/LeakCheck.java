package quillmar.tests;

import com.pelorix.mobinfo.Companions;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Map;
import java.util.stream.Stream;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;

/**
 * Run in a JVM of its own: makes calls in batches and prints, after each
 * batch, the native heap in use, the open descriptors and the live children.
 * usage: LeakCheck WARMUP BATCHES BATCH-SIZE
 */
public final class LeakCheck {
    private LeakCheck() {}

    public static void main(String[] args) throws Exception {
        int warmup = Integer.parseInt(args[0]);
        int batches = Integer.parseInt(args[1]);
        int batchSize = Integer.parseInt(args[2]);
        Companions.reset();
        calls(warmup);
        for (int batch = 0; batch <= batches; batch++) {
            if (batch > 0) calls(batchSize);
            System.gc();
            System.out.println("batch " + batch + " heap " + NativeProbe.heapInUse()
                    + " fds " + descriptors()
                    + " children " + ProcessHandle.current().children().count());
        }
    }

    /** Calls that take every path: outer, appList, all three maps, a failing companion. */
    private static void calls(int count) {
        TestConfig config = new TestConfig().global(true).mob(Map.of("k", "v"))
                .mobDevice(Map.of("d", 1)).mobData(Map.of("o", true));
        Companions.setThrows("e.a", new IllegalStateException("e.a failed on purpose"));
        for (int i = 0; i < count; i++) {
            byte[] sealed = Profiles.seal(config, new JSONObject(), new JSONObject(),
                    new DeviceContext());
            if (sealed == null || sealed.length < 144) {
                throw new AssertionError("call " + i + " gave no sealed bytes");
            }
        }
    }

    private static long descriptors() throws IOException {
        try (Stream<?> fds = Files.list(Paths.get("/proc/self/fd"))) {
            return fds.count();
        }
    }
}
