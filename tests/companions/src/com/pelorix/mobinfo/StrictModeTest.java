package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import android.content.ContentResolver;
import android.content.Context;
import android.content.pm.PackageManager;
import android.os.strictmode.DiskReadViolation;
import com.pelorix.mobinfo.platform.FileText;
import java.lang.reflect.Constructor;
import java.security.Permission;
import java.util.Set;
import java.util.function.Function;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;
import quillmar.standins.Framework;

/**
 * A debug build's StrictMode with penaltyDeath throws a RuntimeException caused by a Violation:
 * the faces, FileText and the checks let it through, where any other failure reads as null.
 */
class StrictModeTest {
    /** The faces the library passes a Context. */
    private static final Set<String> WITH_CONTEXT = Set.of("a.a", "a.b", "a.c", "b.c", "c.a",
            "c.b", "d.a", "d.c", "f.a", "f.b", "f.c", "g.a", "g.b", "g.d", "g.e", "g.f", "h.a");

    static RuntimeException penalty() {
        try {
            Constructor<DiskReadViolation> made = DiskReadViolation.class.getDeclaredConstructor();
            made.setAccessible(true);
            return new RuntimeException("StrictMode ThreadPolicy violation", made.newInstance());
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** A context whose every framework call ends in a penalty. */
    static final class PenaltyContext extends DeviceContext {
        @Override
        public Context getApplicationContext() {
            throw penalty();
        }

        @Override
        public Object getSystemService(String name) {
            throw penalty();
        }

        @Override
        public int checkSelfPermission(String permission) {
            throw penalty();
        }

        @Override
        public ContentResolver getContentResolver() {
            throw penalty();
        }

        @Override
        public PackageManager getPackageManager() {
            throw penalty();
        }
    }

    /** StrictMode's disk-read check, armed on one thread: every file read there is penalised. */
    @SuppressWarnings("removal")
    static final class DiskReadPolicy extends SecurityManager {
        static final ThreadLocal<Boolean> armed = ThreadLocal.withInitial(() -> false);

        @Override
        public void checkRead(String file) {
            if (armed.get()) throw penalty();
        }

        @Override
        public void checkPermission(Permission permission) {}

        @Override
        public void checkPermission(Permission permission, Object context) {}
    }

    @BeforeAll
    @SuppressWarnings("removal")
    static void policy() throws Exception {
        Framework.install(new JSONObject("{\"permissions\": [\"android.permission.ACCESS_WIFI_STATE\"],"
                + " \"wifi\": {\"enabled\": true, \"ssid\": \"Lab\"}}"));
        System.setSecurityManager(new DiskReadPolicy());
    }

    @AfterAll
    @SuppressWarnings("removal")
    static void noPolicy() {
        System.setSecurityManager(null);
        Framework.install(null);
    }

    static Stream<Arguments> facesWithContext() {
        return FacesTest.faces().filter(face -> WITH_CONTEXT.contains((String) face.get()[0]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("facesWithContext")
    void aPenaltyOfTheContextLeavesTheFace(String name, Function<Context, Object> call) {
        RuntimeException thrown = assertThrows(RuntimeException.class,
                () -> call.apply(new PenaltyContext()), name);
        assertInstanceOf(DiskReadViolation.class, thrown.getCause(), name);
    }

    /** File reads of the readers, of a value and of the checks, penalised on this thread. */
    static Stream<Arguments> diskReads() {
        return Stream.of(
                Arguments.of("FileText.read", (Runnable) () -> FileText.read("/proc/meminfo", 64)),
                Arguments.of("FileText.state", (Runnable) () -> FileText.state("/proc/meminfo")),
                Arguments.of("i.e memory", (Runnable) i::e),
                Arguments.of("b.c root checks", (Runnable) () -> b.c(new DeviceContext())));
    }

    /**
     * On a thread of its own, where no library call began, so that every read reads: within a
     * call a file under /proc is read once and shared.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("diskReads")
    void aPenalisedDiskReadGoesOn(String name, Runnable read) throws Exception {
        Throwable[] thrown = new Throwable[1];
        Thread reader = new Thread(() -> {
            read.run(); // loads the classes the read needs before the policy is armed
            DiskReadPolicy.armed.set(true);
            try {
                read.run();
            } catch (RuntimeException e) {
                thrown[0] = e;
            }
        });
        reader.start();
        reader.join();
        assertInstanceOf(RuntimeException.class, thrown[0], name);
        assertInstanceOf(DiskReadViolation.class, thrown[0].getCause(), name);
    }

    @Test
    void otherFailuresStillReadAsNull() {
        assertNull(a.a(new FacesTest.ThrowingContext()));
        assertEquals(FileText.State.ABSENT, FileText.state("/no/such/file"));
    }
}
