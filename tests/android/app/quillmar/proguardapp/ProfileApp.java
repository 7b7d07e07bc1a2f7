package quillmar.proguardapp;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import com.pelorix.mobinfo.Quillmar;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;

/**
 * An app's call of the native method, shrunk and obfuscated with the component's classes: writes
 * the sealed bytes to the file named first. Exit status 3 when the library does not load. With
 * "entry" after the file, the app collects through the entry class instead, as apps do.
 */
public final class ProfileApp {
    private ProfileApp() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        byte[] sealed;
        if (args.length > 1 && args[1].equals("entry")) {
            sealed = throughEntryClass();
        } else {
            try {
                sealed = PxMobHelper.getPostParamForQuillmar(
                        new Config(), new JSONObject(), new JSONObject(), new DeviceContext());
            } catch (LinkageError e) {
                System.out.println("load failed: " + e);
                System.exit(3);
                return;
            }
        }
        if (sealed == null) {
            System.out.println("the native method returned null");
            System.exit(4);
        }
        Files.write(Paths.get(args[0]), sealed);
        System.out.println("sealed " + sealed.length + " bytes");
    }

    private static byte[] throughEntryClass() throws InterruptedException {
        CountDownLatch done = new CountDownLatch(1);
        AtomicReference<byte[]> payload = new AtomicReference<>();
        new Quillmar(new DeviceContext(), new Config()).collect(
                new JSONObject(), new JSONObject(), null, bytes -> {
                    payload.set(bytes);
                    done.countDown();
                });
        if (!done.await(120, TimeUnit.SECONDS)) {
            System.out.println("the entry class gave no payload");
            System.exit(5);
        }
        return payload.get();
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
