package com.pelorix.mobinfo.checks;

import java.util.HashMap;
import java.util.Map;

/**
 * A CheckEnv over a table of answers keyed "kind:key" ("file:/dev/qemu_pipe", "prop:ro.secure",
 * "proc:maps", "package:com.topjohnwu.magisk"). What the table lacks is answered by the mode:
 * a clean phone, a device where nothing can be read, or readers that throw.
 */
class FakeEnv implements CheckEnv {
    enum Mode { CLEAN, UNREADABLE, THROWING }

    /** Marks an answer as "cannot be read" (null, or UNREADABLE for a file). */
    static final Object DENIED = new Object();
    /** Marks a file that a stat finds but whose read fails (no read permission, say). */
    static final Object UNOPENABLE = new Object();

    static final String PACKAGE = "com.pelorix.demo";
    static final int UID = 10123;
    static final String FILES_DIR = "/data/user/0/" + PACKAGE + "/files";

    static final String CLEAN_MAPS = String.join("\n",
            "12c00000-32c00000 rw-p 00000000 00:00 0                                  [anon:dalvik-main space]",
            "70a3c000-70d1e000 rw-p 00000000 fd:05 1832  /system/framework/arm64/boot.art",
            "7b9e400000-7b9e6a0000 r-xp 00000000 fd:05 2331  /apex/com.android.runtime/lib64/bionic/libc.so",
            "7c0ad00000-7c0ad45000 r--p 00000000 fd:24 98311 /data/app/~~Xy3/com.pelorix.demo-Q2w==/base.apk",
            "7c0bf00000-7c0bf10000 r-xp 00000000 fd:24 98312 /data/app/~~Xy3/com.pelorix.demo-Q2w==/lib/arm64/libquillmar-lib.so",
            "7ffd1000-7ffd2000 rw-p 00000000 00:00 0                                  [stack]",
            "");
    static final String CLEAN_STATUS = "Name:\tpelorix.demo\nState:\tS (sleeping)\nTgid:\t4242\n"
            + "Pid:\t4242\nPPid:\t612\nTracerPid:\t0\nUid:\t10123\t10123\t10123\t10123\n";
    static final String CLEAN_MOUNTS = String.join("\n",
            "/dev/block/dm-5 / ext4 ro,seclabel,relatime 0 0",
            "tmpfs /dev tmpfs rw,seclabel,nosuid,relatime,mode=755 0 0",
            "/dev/block/dm-6 /vendor ext4 ro,seclabel,relatime 0 0",
            "/dev/block/dm-7 /product ext4 ro,seclabel,relatime 0 0",
            "/dev/block/by-name/userdata /data f2fs rw,lazytime,seclabel,nosuid,nodev 0 0",
            "");
    static final String[] CLEAN_THREADS = {"pelorix.demo", "Signal Catcher", "perfetto_hprof_",
        "ADB-JDWP Connec", "HeapTaskDaemon", "FinalizerDaemon", "RenderThread", "OkHttp Dispatch"};

    private final Mode mode;
    private final Map<String, Object> answers = new HashMap<>();

    FakeEnv(Mode mode) {
        this.mode = mode;
    }

    static FakeEnv clean() {
        return new FakeEnv(Mode.CLEAN);
    }

    static FakeEnv unreadable() {
        return new FakeEnv(Mode.UNREADABLE);
    }

    static FakeEnv throwing() {
        return new FakeEnv(Mode.THROWING);
    }

    /** Sets one answer; value DENIED for "cannot be read". */
    FakeEnv with(String kindAndKey, Object value) {
        answers.put(kindAndKey, value);
        return this;
    }

    /** Pairs of kind:key and value. */
    FakeEnv with(Object... pairs) {
        for (int i = 0; i < pairs.length; i += 2) {
            with((String) pairs[i], pairs[i + 1]);
        }
        return this;
    }

    private Object answer(String kind, String key, Object clean) {
        String name = kind + ":" + key;
        if (answers.containsKey(name)) {
            Object value = answers.get(name);
            return value == DENIED || value == UNOPENABLE ? null : value;
        }
        switch (mode) {
            case THROWING:
                throw new IllegalStateException("reader failed: " + name);
            case UNREADABLE:
                return null;
            default:
                return clean;
        }
    }

    @Override
    public FileState fileState(String path) {
        String name = "file:" + path;
        if (answers.containsKey(name)) {
            return answers.get(name) == DENIED ? FileState.UNREADABLE : FileState.PRESENT;
        }
        Object state = answer("state", path, FileState.ABSENT);
        return state == null ? FileState.UNREADABLE : (FileState) state;
    }

    @Override
    public String readFile(String path, int maxBytes) {
        String text = (String) answer("file", path, null);
        return text == null || text.length() <= maxBytes ? text : text.substring(0, maxBytes);
    }

    @Override
    public String processFile(String name, int maxBytes) {
        String clean = "maps".equals(name) ? CLEAN_MAPS
                : "status".equals(name) ? CLEAN_STATUS
                : "mounts".equals(name) ? CLEAN_MOUNTS
                : "cmdline".equals(name) ? PACKAGE + "\0" : null;
        String text = (String) answer("proc", name, clean);
        return text == null || text.length() <= maxBytes ? text : text.substring(0, maxBytes);
    }

    @Override
    public String[] threadNames() {
        return (String[]) answer("threads", "", CLEAN_THREADS.clone());
    }

    @Override
    public String property(String name) {
        return (String) answer("prop", name, "");
    }

    @Override
    public String buildField(String name) {
        return (String) answer("build", name, "");
    }

    @Override
    public String systemProperty(String name) {
        return (String) answer("sysprop", name, null);
    }

    @Override
    public String setting(String namespace, String name) {
        return (String) answer("setting", namespace + "/" + name, "");
    }

    @Override
    public int sdkInt() {
        Integer sdk = (Integer) answer("sdk", "", 33);
        return sdk == null ? 0 : sdk;
    }

    @Override
    public String packageName() {
        return (String) answer("packageName", "", PACKAGE);
    }

    @Override
    public String filesDir() {
        return (String) answer("filesDir", "", FILES_DIR);
    }

    @Override
    public int uid() {
        Integer uid = (Integer) answer("uid", "", UID);
        return uid == null ? -1 : uid;
    }

    @Override
    public String[] packagesForUid(int uid) {
        String[] clean = uid == UID ? new String[] {PACKAGE} : new String[0];
        return (String[]) answer("packagesForUid", Integer.toString(uid), clean);
    }

    @Override
    public Boolean classExists(String name) {
        return (Boolean) answer("class", name, Boolean.FALSE);
    }

    @Override
    public Boolean packageInstalled(String name) {
        return (Boolean) answer("package", name, Boolean.FALSE);
    }

    @Override
    public Boolean debuggerConnected() {
        return (Boolean) answer("debugger", "", Boolean.FALSE);
    }

    @Override
    public Boolean appDebuggable() {
        return (Boolean) answer("debuggable", "", Boolean.FALSE);
    }

    @Override
    public Boolean hasSensor(int type) {
        return (Boolean) answer("sensor", Integer.toString(type), Boolean.TRUE);
    }

    @Override
    public Boolean hasBluetooth() {
        return (Boolean) answer("bluetooth", "", Boolean.TRUE);
    }

    @Override
    public Boolean lastLocationMock() {
        return (Boolean) answer("mockLocation", "", Boolean.FALSE);
    }

    @Override
    public String wifiMac() {
        return (String) answer("mac", "", "a4:91:b1:2c:3d:4e");
    }

    @Override
    public StackTraceElement[] stackTrace() {
        StackTraceElement[] clean = {
            new StackTraceElement("com.pelorix.mobinfo.f", "a", "f.java", 12),
            new StackTraceElement("com.pelorix.mobinfo.PxMobHelper", "getPostParamForQuillmar",
                    "PxMobHelper.java", -2),
            new StackTraceElement("com.pelorix.demo.MainActivity", "collect", "MainActivity.java", 40),
            new StackTraceElement("java.lang.Thread", "run", "Thread.java", 1012),
        };
        return (StackTraceElement[]) answer("stack", "", clean);
    }

    @Override
    public Boolean methodIsNative(String className, String methodName, String... parameterTypes) {
        String key = className + "." + methodName + "(" + String.join(",", parameterTypes) + ")";
        return (Boolean) answer("native", key, Boolean.FALSE);
    }
}
