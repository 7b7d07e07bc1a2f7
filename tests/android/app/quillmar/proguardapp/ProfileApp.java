package quillmar.proguardapp;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashMap;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;

/**
 * An app's call of the native method, shrunk and obfuscated with the component's classes: writes
 * the sealed bytes to the file named first. Exit status 3 when the library does not load.
 */
public final class ProfileApp {
    private ProfileApp() {}

    public static void main(String[] args) throws IOException {
        byte[] sealed;
        try {
            sealed = PxMobHelper.getPostParamForQuillmar(
                    new Config(), new JSONObject(), new JSONObject(), new DeviceContext());
        } catch (LinkageError e) {
            System.out.println("load failed: " + e);
            System.exit(3);
            return;
        }
        if (sealed == null) {
            System.out.println("the native method returned null");
            System.exit(4);
        }
        Files.write(Paths.get(args[0]), sealed);
        System.out.println("sealed " + sealed.length + " bytes");
    }

    /** Wants the app list and gives one entry in each map. */
    private static final class Config implements ConfigInterface {
        @Override
        public boolean getGlobalHelper() {
            return true;
        }

        @Override
        public HashMap<String, String> getMobMap() {
            return entry("fromMobMap");
        }

        @Override
        public HashMap<String, String> getMobDeviceMap() {
            return entry("fromMobDeviceMap");
        }

        @Override
        public HashMap<String, String> getMobDataMap() {
            return entry("fromMobDataMap");
        }

        private static HashMap<String, String> entry(String key) {
            HashMap<String, String> map = new HashMap<>();
            map.put(key, "yes");
            return map;
        }
    }
}
