package android.os;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.json.JSONObject;
import quillmar.standins.Framework;

public class Process {
    Process() {}

    /**
     * The framework's "pid" when the device gives its own process folder under /proc,
     * else this JVM's pid.
     */
    public static final int myPid() {
        return Framework.section("process").optInt("pid", (int) ProcessHandle.current().pid());
    }

    public static final int myUid() {
        JSONObject process = Framework.section("process");
        return process.has("uid") ? process.optInt("uid") : ownUid();
    }

    private static int ownUid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"),
                    StandardCharsets.UTF_8)) {
                if (line.startsWith("Uid:")) return Integer.parseInt(line.split("\\s+")[1]);
            }
        } catch (IOException | RuntimeException e) {
            // Unknown below.
        }
        return -1;
    }
}
