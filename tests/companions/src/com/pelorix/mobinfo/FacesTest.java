package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;

import android.content.ContentResolver;
import android.content.Context;
import com.pelorix.mobinfo.platform.AppContext;
import java.util.function.Function;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;
import quillmar.standins.Framework;

/** The module's faces a to i: whatever the context does, no exception gets out. */
class FacesTest {
    private static final String S = "name";

    @AfterEach
    void forgetTheDevice() {
        Framework.install(null);
    }

    /** Every method the library calls, with the arguments it passes. */
    static Stream<Arguments> faces() {
        return Stream.of(
                face("a.a", x -> a.a(x)), face("a.b", x -> a.b(x)), face("a.c", x -> a.c(x)),
                face("b.a", x -> b.a()), face("b.b", x -> b.b()), face("b.c", x -> b.c(x)),
                face("c.a", x -> c.a(x)), face("c.b", x -> c.b(x)),
                face("d.a", x -> d.a(x)), face("d.b", x -> d.b()), face("d.c", x -> d.c(x)),
                face("e.a", x -> e.a()), face("e.b", x -> e.b()), face("e.c", x -> e.c()),
                face("f.a", x -> f.a(x, S, S, S)),
                face("f.b", x -> f.b(x, S, S, S, S, S, S, S, S, S, S)),
                face("f.c", x -> f.c(x, S, S, S, S, S, S, S, S, S, S)),
                face("g.a", x -> g.a(x, S, S, S, S, S)), face("g.b", x -> g.b(x, S, S, S)),
                face("g.c", x -> g.c(S, S, S, S, S, S)), face("g.d", x -> g.d(x)),
                face("g.e", x -> g.e(x)), face("g.f", x -> g.f(x, S, S, S, S, S, S, S)),
                face("h.a", x -> h.a(x)),
                face("i.a", x -> i.a()), face("i.b", x -> i.b()), face("i.c", x -> i.c()),
                face("i.d", x -> i.d()), face("i.e", x -> i.e()));
    }

    private static Arguments face(String name, Function<Context, Object> call) {
        return Arguments.of(name, call);
    }

    /** A context whose every framework call throws, as a broken or hostile ROM's may. */
    static final class ThrowingContext extends DeviceContext {
        ThrowingContext() {
            for (String method : DeviceContext.METHODS) failing(method);
        }

        @Override
        public Context getApplicationContext() {
            return this;
        }

        @Override
        public Object getSystemService(String name) {
            throw new SecurityException("no " + name);
        }

        @Override
        public int checkSelfPermission(String permission) {
            throw new IllegalStateException("the package manager died");
        }

        @Override
        public ContentResolver getContentResolver() {
            throw new UnsupportedOperationException("no resolver");
        }

        @Override
        public ClassLoader getClassLoader() {
            throw new StackOverflowError("hooked loader");
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faces")
    void noExceptionLeavesAFace(String name, Function<Context, Object> call) {
        Framework.install(new JSONObject());
        assertDoesNotThrow(() -> call.apply(null), name + " with no context");
        assertDoesNotThrow(() -> call.apply(new ThrowingContext()),
                name + " with a throwing context");
    }

    @Test
    void aFailingValueIsNull() {
        assertNull(a.a(new ThrowingContext()));
        assertNull(c.b(new ThrowingContext()));
    }

    @Test
    void contextFreeMethodsUseTheApplicationContextSeenBefore() throws Exception {
        DeviceContext application = new DeviceContext();
        DeviceContext activity = new DeviceContext() {
            @Override
            public Context getApplicationContext() {
                return application;
            }
        };
        Framework.install(new JSONObject(
                "{\"permissions\": [\"android.permission.ACCESS_NETWORK_STATE\"],"
                + "\"networks\": [{\"interface\": \"wlan0\", \"addresses\": [\"10.1.2.3/24\"],"
                + " \"dns\": [\"10.1.2.1\"], \"active\": true}]}"));
        a.b(activity);
        assertSame(application, AppContext.get(), "the activity itself is never kept");
        assertEquals("[\"10.1.2.1\"]", b.b().toString());
        assertEquals("{\"wlan0\":\"10.1.2.3\"}", b.a().toString());
    }
}
