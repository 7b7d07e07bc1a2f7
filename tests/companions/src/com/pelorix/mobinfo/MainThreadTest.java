package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.pelorix.mobinfo.platform.MainThread;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import quillmar.harness.DeviceContext;
import quillmar.standins.Framework;

/**
 * A companion method on the main thread is logged once per process with the module's tag; on
 * any other thread it is not. The log is per process, so this class runs alone.
 */
class MainThreadTest {
    private static List<String> moduleLines() {
        return Framework.logLines().stream()
                .filter(line -> line.startsWith("W/" + MainThread.TAG + ": "))
                .collect(Collectors.toList());
    }

    @Test
    void onceOnTheMainThreadOnly() throws Exception {
        Thread worker = new Thread(() -> {
            a.b(new DeviceContext());
            e.c();
        });
        worker.start();
        worker.join();
        assertEquals(0, moduleLines().size(), "calls on a worker thread");

        assertEquals("main", Thread.currentThread().getName(), "the test runs on the main thread");
        a.b(new DeviceContext());
        e.c();
        i.e();
        List<String> lines = moduleLines();
        assertEquals(1, lines.size(), "calls on the main thread: " + lines);
    }
}
