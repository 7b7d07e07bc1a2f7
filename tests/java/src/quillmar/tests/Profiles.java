package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertNotNull;

import android.content.Context;
import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import org.json.JSONException;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;
import quillmar.harness.PayloadOpener;

/** Calls of the native method, and the opening of their results. */
final class Profiles {
    static final List<String> DEVICE_KEYS = List.of("app", "vendor", "model1", "dmodel", "dname",
            "osver", "build", "release", "br", "bs", "plugState", "health", "androidId", "coun",
            "lang", "dw", "dh", "idv", "meid", "carrier", "radio", "ip", "dns", "jbd", "mac",
            "mems", "os", "py", "cpuname", "loc", "mLinuxKernal", "baseBand", "baseinn",
            "isHaveHook", "xposedInfo", "emulator", "debug", "checkVirtual", "dpSerial", "ssid",
            "bssid", "wifiinfo");
    static final String UNKNOWN = "$unknown";

    private static final PayloadOpener OPENER;

    static {
        PxMobHelper.load();
        try {
            OPENER = new PayloadOpener(
                    PayloadOpener.readPrivateKey(Paths.get(property("quillmar.privateKey"))),
                    property("quillmar.ivText"));
        } catch (Exception e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    private Profiles() {}

    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) throw new IllegalStateException("-D" + name + " is not set");
        return value;
    }

    static PayloadOpener opener() {
        return OPENER;
    }

    static byte[] seal(ConfigInterface config, JSONObject base, JSONObject outer, Context context) {
        return PxMobHelper.getPostParamForQuillmar(config, base, outer, context);
    }

    /** The opened document of one call; the call must give a result. */
    static JSONObject document(
            ConfigInterface config, JSONObject base, JSONObject outer, Context context) {
        byte[] sealed = seal(config, base, outer, context);
        assertNotNull(sealed, "the native method returned null");
        return open(sealed);
    }

    static JSONObject document(ConfigInterface config, Context context) {
        return document(config, new JSONObject(), null, context);
    }

    /** The "device" object of a call with a plain configuration. */
    static JSONObject device(Context context) throws JSONException {
        return document(new TestConfig(), context).getJSONObject("device");
    }

    static JSONObject device() throws JSONException {
        return device(new DeviceContext());
    }

    static JSONObject open(byte[] sealed) {
        try {
            return new JSONObject(OPENER.open(sealed).text);
        } catch (Exception e) {
            throw new AssertionError("cannot open the sealed bytes: " + e, e);
        }
    }

    static List<String> keys(JSONObject object) {
        List<String> keys = new ArrayList<>();
        for (Iterator<String> it = object.keys(); it.hasNext();) keys.add(it.next());
        return keys;
    }

    static JSONObject json(String text) {
        try {
            return new JSONObject(text);
        } catch (JSONException e) {
            throw new IllegalArgumentException(e);
        }
    }
}
