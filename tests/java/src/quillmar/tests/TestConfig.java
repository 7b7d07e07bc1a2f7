package quillmar.tests;

import com.pelorix.mobinfo.ConfigInterface;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/** A configuration whose answers a test sets, which counts the calls it gets. */
final class TestConfig implements ConfigInterface {
    static final Set<String> METHODS =
            Set.of("getGlobalHelper", "getMobMap", "getMobDeviceMap", "getMobDataMap");

    private volatile boolean global;
    private volatile Map<?, ?> mob;
    private volatile Map<?, ?> mobDevice;
    private volatile Map<?, ?> mobData;
    private final Set<String> failing = ConcurrentHashMap.newKeySet();
    private final Map<String, AtomicInteger> calls = new ConcurrentHashMap<>();

    TestConfig global(boolean value) {
        global = value;
        return this;
    }

    TestConfig mob(Map<?, ?> value) {
        mob = value;
        return this;
    }

    TestConfig mobDevice(Map<?, ?> value) {
        mobDevice = value;
        return this;
    }

    TestConfig mobData(Map<?, ?> value) {
        mobData = value;
        return this;
    }

    /** The method throws an IllegalStateException from now on. */
    TestConfig failing(String method) {
        if (!METHODS.contains(method)) throw new IllegalArgumentException(method);
        failing.add(method);
        return this;
    }

    int calls(String method) {
        AtomicInteger count = calls.get(method);
        return count == null ? 0 : count.get();
    }

    int totalCalls() {
        return calls.values().stream().mapToInt(AtomicInteger::get).sum();
    }

    @Override
    public boolean getGlobalHelper() {
        enter("getGlobalHelper");
        return global;
    }

    @Override
    public Map<?, ?> getMobMap() {
        enter("getMobMap");
        return mob;
    }

    @Override
    public Map<?, ?> getMobDeviceMap() {
        enter("getMobDeviceMap");
        return mobDevice;
    }

    @Override
    public Map<?, ?> getMobDataMap() {
        enter("getMobDataMap");
        return mobData;
    }

    private void enter(String method) {
        calls.computeIfAbsent(method, k -> new AtomicInteger()).incrementAndGet();
        if (failing.contains(method)) throw new IllegalStateException(method + " failed");
    }
}
