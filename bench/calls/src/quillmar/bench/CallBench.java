package quillmar.bench;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import java.util.Arrays;
import java.util.Map;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;

/** Times whole calls of the native method: prints "call <median ms>". */
public final class CallBench {
    private CallBench() {}

    public static void main(String[] args) {
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        int warmUp = args.length > 1 ? Integer.parseInt(args[1]) : 100;
        PxMobHelper.load();
        DeviceContext context = new DeviceContext();
        ConfigInterface config = new ConfigInterface() {
            @Override public boolean getGlobalHelper() { return false; }
            @Override public Map getMobMap() { return null; }
            @Override public Map getMobDeviceMap() { return null; }
            @Override public Map getMobDataMap() { return null; }
        };
        for (int i = 0; i < warmUp; i++) {
            call(config, context);
        }
        double[] times = new double[calls];
        for (int i = 0; i < calls; i++) {
            long start = System.nanoTime();
            call(config, context);
            times[i] = (System.nanoTime() - start) / 1e6;
        }
        Arrays.sort(times);
        System.out.printf("call %.3f%n", times[calls / 2]);
    }

    private static void call(ConfigInterface config, DeviceContext context) {
        if (PxMobHelper.getPostParamForQuillmar(config, new JSONObject(), null, context) == null) {
            throw new IllegalStateException("the native method returned null");
        }
    }
}
