package android.app;

import android.os.Process;
import java.util.ArrayList;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;
import quillmar.standins.Framework;
import quillmar.standins.Packages;

/**
 * The framework description's "memory" ("total", "available", in bytes) and "processes" (the
 * names of the app's own processes; the app's package alone by default).
 */
public class ActivityManager {
    ActivityManager() {}

    public void getMemoryInfo(MemoryInfo outInfo) {
        JSONObject memory = Framework.section("memory");
        outInfo.totalMem = memory.optLong("total", 0);
        outInfo.availMem = memory.optLong("available", 0);
    }

    public List<RunningAppProcessInfo> getRunningAppProcesses() {
        List<RunningAppProcessInfo> processes = new ArrayList<>();
        JSONArray names = Framework.list("processes");
        if (names.length() == 0) names.put(Packages.ownName());
        for (int i = 0; i < names.length(); i++) {
            RunningAppProcessInfo info = new RunningAppProcessInfo();
            info.processName = names.optString(i);
            info.pid = Process.myPid() + i;
            info.uid = Process.myUid();
            processes.add(info);
        }
        return processes;
    }

    public static class MemoryInfo {
        public long availMem;
        public long totalMem;
        public long threshold;
        public boolean lowMemory;

        public MemoryInfo() {}
    }

    public static class RunningAppProcessInfo {
        public String processName;
        public int pid;
        public int uid;

        public RunningAppProcessInfo() {}
    }
}
