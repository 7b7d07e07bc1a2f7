package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.pelorix.mobinfo.Companions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import quillmar.harness.DeviceContext;

/** Calls from many threads at once. */
class ConcurrencyTest {
    private static final int THREADS = 16;
    private static final int CALLS_PER_THREAD = 4;

    @Test
    void sixteenThreadsAtOnceEachGetTheirOwnDocument() throws Exception {
        Companions.reset();
        CyclicBarrier start = new CyclicBarrier(THREADS);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<List<String>>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                int thread = t;
                results.add(pool.submit(() -> {
                    start.await(60, TimeUnit.SECONDS);
                    List<String> marks = new ArrayList<>();
                    for (int call = 0; call < CALLS_PER_THREAD; call++) {
                        String mark = thread + "/" + call;
                        JSONObject base = Profiles.json("{\"mark\":\"" + mark + "\"}");
                        TestConfig config = new TestConfig().mob(java.util.Map.of("mark", mark));
                        byte[] sealed = Profiles.seal(config, base, null,
                                new DeviceContext().versionCode(thread));
                        var opened = Profiles.opener().open(sealed);
                        SealingTest.assertKey(opened.keyText, opened.text);
                        JSONObject document = new JSONObject(opened.text);
                        JSONObject device = document.getJSONObject("device");
                        assertEquals(Profiles.DEVICE_KEYS.size() + 1, device.length());
                        assertEquals(String.valueOf(thread), device.get("build"));
                        marks.add(document.get("mark") + " " + device.get("mark"));
                    }
                    return marks;
                }));
            }
            for (int t = 0; t < THREADS; t++) {
                List<String> marks = results.get(t).get(300, TimeUnit.SECONDS);
                for (int call = 0; call < CALLS_PER_THREAD; call++) {
                    String mark = t + "/" + call;
                    assertEquals(mark + " " + mark, marks.get(call), "thread " + t);
                }
            }
        } finally {
            pool.shutdownNow();
            pool.awaitTermination(60, TimeUnit.SECONDS);
        }
        assertEquals(THREADS * CALLS_PER_THREAD, Companions.calls("a.a"));
    }
}
