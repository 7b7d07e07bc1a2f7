package quillmar.bench;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import com.pelorix.mobinfo.a;
import com.pelorix.mobinfo.b;
import com.pelorix.mobinfo.c;
import com.pelorix.mobinfo.d;
import com.pelorix.mobinfo.e;
import com.pelorix.mobinfo.f;
import com.pelorix.mobinfo.g;
import com.pelorix.mobinfo.h;
import com.pelorix.mobinfo.i;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Map;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;
import quillmar.harness.FrameworkSetup;
import quillmar.standins.Framework;

/**
 * Times whole calls of the native method and, in turn with them, one pass over every companion
 * method with the texts the library passes (call, pass, call, pass, ...), on whichever companion
 * classes come first on the class path. Prints the medians in milliseconds: "call M", "pass M".
 *
 * <p>usage: CompanionBench CALLS WARM_UP [FRAMEWORK_FILE]
 */
public final class CompanionBench {
    private CompanionBench() {}

    public static void main(String[] args) throws Exception {
        int calls = Integer.parseInt(args[0]);
        int warmUp = Integer.parseInt(args[1]);
        DeviceContext context = new DeviceContext();
        if (args.length > 2) FrameworkSetup.apply(Framework.read(Paths.get(args[2])), context);
        PxMobHelper.load();
        ConfigInterface config = new ConfigInterface() {
            @Override public boolean getGlobalHelper() { return true; }
            @Override public Map getMobMap() { return null; }
            @Override public Map getMobDeviceMap() { return null; }
            @Override public Map getMobDataMap() { return null; }
        };
        double[] call = new double[calls];
        double[] pass = new double[calls];
        for (int n = 0; n < warmUp + calls; n++) {
            long start = System.nanoTime();
            if (PxMobHelper.getPostParamForQuillmar(config, new JSONObject(), new JSONObject(),
                    context) == null) {
                throw new IllegalStateException("the native method returned null");
            }
            long middle = System.nanoTime();
            companions(context);
            long end = System.nanoTime();
            if (n >= warmUp) {
                call[n - warmUp] = (middle - start) / 1e6;
                pass[n - warmUp] = (end - middle) / 1e6;
            }
        }
        System.out.printf("call %.3f%npass %.3f%n", median(call), median(pass));
    }

    /** What one call asks of the companion classes, in the library's order. */
    private static void companions(DeviceContext x) {
        JSONObject identity = a.a(x);
        if (identity != null) identity.optString("a");
        a.b(x);
        a.c(x);
        b.a();
        b.b();
        b.c(x);
        c.a(x);
        c.b(x);
        d.a(x);
        d.b();
        d.c(x);
        e.a();
        e.b();
        e.c();
        f.a(x, "isHaveXposed", "isHaveSubstrate", "isHaveFrida");
        f.b(x, "xposedApp", "xposedImei", "xposedSerial", "xposedSsid", "xposedMac",
                "xposedAddress", "xposedAndroidId", "xposedImsi", "xposedLatitude",
                "xposedLongitude");
        f.c(x, "checkEmulator", "checkBuild", "checkPkg", "checkMac", "checkPipes",
                "checkQEmuDriverFile", "checkHasBlueTooth", "checkHasLightSensorManager",
                "checkCpuInfo", "emulatorData");
        g.a(x, "isOpenDebug", "isDebugVersion", "isDebugging", "isReadProcStatus",
                "isAllowMockLocation");
        g.b(x, "checkByPrivateFilePath", "checkByMultiApkPackageName", "checkByHasSameUid");
        g.c("pelorix", "tencent", "system", "pelorixFile", "tencentFile", "systemFile");
        g.d(x);
        g.e(x);
        g.f(x, "BSSID", "nIpAddress", "MacAddress", "NetworkId", "LinkSpeed", "Rssi",
                "SupplicantState");
        i.a();
        i.b();
        i.c();
        i.d();
        i.e();
        h.a(x);
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int middle = sorted.length / 2;
        return sorted.length % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
}
