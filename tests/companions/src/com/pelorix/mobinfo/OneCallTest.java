package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertEquals;

import android.content.Context;
import java.util.Map;
import java.util.function.Function;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.provider.Arguments;
import quillmar.harness.DeviceContext;
import quillmar.standins.Framework;

/**
 * One library call asks the framework once for the Wi-Fi connection, once for the last known
 * fixes and once for the installed packages, however many companion methods and checks need
 * them; the next call asks again for the connection and the fixes.
 */
class OneCallTest {
    private static final String DEVICE = "{\"permissions\": ["
            + "\"android.permission.ACCESS_WIFI_STATE\", \"android.permission.ACCESS_FINE_LOCATION\","
            + " \"android.permission.QUERY_ALL_PACKAGES\"],"
            + " \"wifi\": {\"enabled\": true, \"ssid\": \"Lab\", \"bssid\": \"a4:91:b1:2c:3d:4e\","
            + " \"mac\": \"a4:91:b1:00:11:22\", \"ip\": \"192.168.1.23\"},"
            + " \"location\": {\"enabled\": true, \"last\": [{\"provider\": \"gps\", \"lat\": 1.5,"
            + " \"lng\": 2.5, \"time\": 1700000000000}]},"
            + " \"packages\": [{\"name\": \"com.android.chrome\", \"uid\": 10090}]}";

    @AfterEach
    void forgetTheDevice() {
        Framework.install(null);
    }

    /** Every companion method in the order the library calls them, "appList" last. */
    private static void call(Context context) {
        FacesTest.faces().map(Arguments::get).forEach(face -> {
            @SuppressWarnings("unchecked")
            Function<Context, Object> method = (Function<Context, Object>) face[1];
            method.apply(context);
        });
    }

    @Test
    void eachFrameworkValueOncePerCall() throws Exception {
        Framework.install(new JSONObject(DEVICE));
        Framework.resetCalls();
        DeviceContext context = new DeviceContext();
        call(context);
        Map<String, Integer> once = Map.of(
                "getConnectionInfo", 1, "getProviders", 1, "getInstalledPackages", 1);
        once.forEach((name, count) -> assertEquals(count, Framework.calls(name), name));
        call(context);
        assertEquals(2, Framework.calls("getConnectionInfo"), "the next call's connection");
        assertEquals(2, Framework.calls("getProviders"), "the next call's fixes");
    }

    /** "mem", the last method of a call that shares values, lets them go. */
    @Test
    void theCallsValuesGoAtItsLastMethod() throws Exception {
        Framework.install(new JSONObject(DEVICE));
        Framework.resetCalls();
        DeviceContext context = new DeviceContext();
        a.a(context);
        g.d(context);
        g.e(context);
        assertEquals(1, Framework.calls("getConnectionInfo"), "within the call");
        i.e();
        g.d(context);
        assertEquals(2, Framework.calls("getConnectionInfo"), "after the call's last method");
    }

    @Test
    void sharedValuesAreTheValuesOfEachFace() throws Exception {
        Framework.install(new JSONObject(DEVICE));
        DeviceContext context = new DeviceContext();
        a.a(context);
        assertEquals("Lab", g.d(context));
        assertEquals("a4:91:b1:2c:3d:4e", g.e(context));
        assertEquals("192.168.1.23", g.f(context, "nIpAddress", "BSSID", "", "", "", "", "")
                .getString("nIpAddress"));
        assertEquals("1.5", d.c(context).getString("lat"));
        assertEquals("[\"com.pelorix.demo\",\"com.android.chrome\"]", h.a(context).toString());
    }
}
