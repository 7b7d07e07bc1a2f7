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
 * rounds, in turn: call, floor, popen, call, floor, popen, ... Prints the median of each way in
 * milliseconds, one line each: "call M", and "floor M" and "popen M" when a floor is given.
 *
 * <p>usage: CallBench CALLS WARM_UP [FLOOR_PROGRAM PLAN]
 */
public final class CallBench {
    private CallBench() {}

    public static void main(String[] args) throws IOException {
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        int warmUp = args.length > 1 ? Integer.parseInt(args[1]) : 100;
        Process floor = args.length > 3
                ? new ProcessBuilder(args[2], args[3])
                        .redirectError(ProcessBuilder.Redirect.INHERIT).start()
                : null;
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
        List<double[]> turns = new ArrayList<>();
        for (int i = 0; i < warmUp + calls; i++) {
            double[] turn = new double[3];
            long start = System.nanoTime();
            call(config, context);
            turn[0] = (System.nanoTime() - start) / 1e6;
            if (floor != null) {
                turn[1] = round(requests, answers, "floor");
                turn[2] = round(requests, answers, "popen");
            }
            if (i >= warmUp) {
                turns.add(turn);
            }
        }
        System.out.printf("call %.3f%n", median(turns, 0));
        if (floor != null) {
            System.out.printf("floor %.3f%n", median(turns, 1));
            System.out.printf("popen %.3f%n", median(turns, 2));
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
