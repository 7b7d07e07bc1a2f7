package quillmar.bench;

import com.pelorix.mobinfo.ConfigInterface;
import com.pelorix.mobinfo.PxMobHelper;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;

/**
 * Times whole calls of the native method, and with a floor program (see floor.cpp) also its
 * rounds, in turn: call, floor, popen, chain, call, floor, popen, chain, ... Prints the median of
 * each way in milliseconds, one line each: "call M", and "floor M", "popen M" and "chain M" (the
 * longest run of commands that must follow one another) when a floor is given. With the call
 * trace preloaded it also prints where a call's time goes: "spawn M" (the calling thread waiting
 * while children start commands), "wait M" (waiting for commands to print or exit) and "jvm M"
 * (the rest: the Java side and the library's own work), medians over the calls.
 *
 * <p>usage: CallBench CALLS WARM_UP [FLOOR_PROGRAM PLAN]
 */
public final class CallBench {
    private CallBench() {}

    public static void main(String[] args) throws IOException {
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        int warmUp = args.length > 1 ? Integer.parseInt(args[1]) : 100;
        Process floor = null;
        if (args.length > 3) {
            ProcessBuilder floorBuilder = new ProcessBuilder(args[2], args[3])
                    .redirectError(ProcessBuilder.Redirect.INHERIT);
            // The call trace is this JVM's alone.
            floorBuilder.environment().remove("LD_PRELOAD");
            floor = floorBuilder.start();
        }
        PxMobHelper.load();
        DeviceContext context = new DeviceContext();
        ConfigInterface config = new ConfigInterface() {
            @Override public boolean getGlobalHelper() { return false; }
            @Override public Map getMobMap() { return null; }
            @Override public Map getMobDeviceMap() { return null; }
            @Override public Map getMobDataMap() { return null; }
        };
        Writer requests = floor == null ? null
                : new OutputStreamWriter(floor.getOutputStream(), StandardCharsets.US_ASCII);
        BufferedReader answers = floor == null ? null
                : new BufferedReader(
                        new InputStreamReader(floor.getInputStream(), StandardCharsets.US_ASCII));
        boolean traced = CallTrace.available();
        List<double[]> turns = new ArrayList<>();
        for (int i = 0; i < warmUp + calls; i++) {
            double[] turn = new double[7];
            if (traced) CallTrace.begin();
            long start = System.nanoTime();
            call(config, context);
            turn[0] = (System.nanoTime() - start) / 1e6;
            if (traced) {
                long[] trace = CallTrace.take();
                turn[4] = trace[0] / 1e6;
                turn[5] = trace[2] / 1e6;
                turn[6] = turn[0] - turn[4] - turn[5];
            }
            if (floor != null) {
                turn[1] = round(requests, answers, "floor");
                turn[2] = round(requests, answers, "popen");
                turn[3] = round(requests, answers, "chain");
            }
            if (i >= warmUp) {
                turns.add(turn);
            }
        }
        System.out.printf("call %.3f%n", median(turns, 0));
        if (traced) {
            System.out.printf("spawn %.3f%n", median(turns, 4));
            System.out.printf("wait %.3f%n", median(turns, 5));
            System.out.printf("jvm %.3f%n", median(turns, 6));
        }
        if (floor != null) {
            System.out.printf("floor %.3f%n", median(turns, 1));
            System.out.printf("popen %.3f%n", median(turns, 2));
            System.out.printf("chain %.3f%n", median(turns, 3));
            requests.close();
            try {
                floor.waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static double round(Writer requests, BufferedReader answers, String way)
            throws IOException {
        requests.write(way + "\n");
        requests.flush();
        String answer = answers.readLine();
        if (answer == null) {
            throw new IllegalStateException("the floor program ended");
        }
        return Double.parseDouble(answer);
    }

    private static double median(List<double[]> turns, int way) {
        double[] values = new double[turns.size()];
        for (int i = 0; i < values.length; i++) {
            values[i] = turns.get(i)[way];
        }
        Arrays.sort(values);
        int middle = values.length / 2;
        return values.length % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    private static void call(ConfigInterface config, DeviceContext context) {
        if (PxMobHelper.getPostParamForQuillmar(config, new JSONObject(), null, context) == null) {
            throw new IllegalStateException("the native method returned null");
        }
    }
}
