package quillmar.tests;

import android.content.Context;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.json.JSONObject;
import quillmar.harness.DeviceContext;
import quillmar.harness.PayloadOpener;

/**
 * Opens the sealed bytes of a processed app's call and checks that every companion row holds what
 * the companion method gives (called here directly, unprocessed): its value, or where it gives
 * null the placeholder in "device" and "appList" and no entry in "unique"; and that the
 * configuration's answers arrived. Prints one line per missing value; exit status 1 when there is any, 2 when
 * the bytes cannot be opened.
 * usage: ProcessedRunCheck SEALED-FILE, with -Dquillmar.privateKey and -Dquillmar.ivText
 */
public final class ProcessedRunCheck {
    private final List<String> faults = new ArrayList<>();

    private ProcessedRunCheck() {}

    public static void main(String[] args) throws Exception {
        PayloadOpener opener = new PayloadOpener(
                PayloadOpener.readPrivateKey(Paths.get(System.getProperty("quillmar.privateKey"))),
                System.getProperty("quillmar.ivText"));
        JSONObject outer;
        try {
            outer = new JSONObject(opener.open(Files.readAllBytes(Paths.get(args[0]))).text);
        } catch (Exception e) {
            System.out.println("cannot open " + args[0] + ": " + e);
            System.exit(2);
            return;
        }
        ProcessedRunCheck check = new ProcessedRunCheck();
        check.run(outer);
        check.faults.forEach(System.out::println);
        if (!check.faults.isEmpty()) System.exit(1);
        System.out.println("every companion row and configuration entry holds its value");
    }

    private void run(JSONObject outer) throws Exception {
        JSONObject base = outer.getJSONObject("data");
        JSONObject device = base.getJSONObject("device");
        JSONObject unique = base.optJSONObject("unique");
        JSONObject identity = (JSONObject) expected("a.a");
        expect(device, "idv", placeheld(identity == null ? null : identity.opt("a")));
        expect(device, "meid", placeheld(identity == null ? null : identity.opt("b")));
        for (Map.Entry<String, List<String>> row : DocumentTest.DEVICE_COMPANIONS.entrySet()) {
            if (!row.getKey().equals("a.a")) {
                expect(device, row.getValue().get(0), placeheld(expected(row.getKey())));
            }
        }
        for (Map.Entry<String, String> row : DocumentTest.UNIQUE_COMPANIONS.entrySet()) {
            Object value = expected(row.getKey());
            if (value != null) {
                expect(unique, row.getValue(), value);
            } else if (unique != null && unique.has(row.getValue())) {
                faults.add(row.getValue() + ": expected no entry, got " + unique.opt(row.getValue()));
            }
        }
        expect(outer, "appList", placeheld(expected("h.a")));
        expect(device, "fromMobMap", "yes");
        expect(base, "fromMobDeviceMap", "yes");
        expect(outer, "fromMobDataMap", "yes");
    }

    private void expect(JSONObject object, String key, Object value) {
        Object actual = object == null ? null : object.opt(key);
        if (actual == null || !actual.toString().equals(value.toString())) {
            faults.add(key + ": expected " + value + ", got " + actual);
        }
    }

    private static Object placeheld(Object value) {
        return value != null ? value : "$unknown";
    }

    /** What the companion method ("g.f") returns for the arguments the library passes. */
    private static Object expected(String name) throws Exception {
        String[] parts = name.split("\\.");
        List<Object> args = new ArrayList<>();
        if (!DocumentTest.WITHOUT_CONTEXT.contains(name)) args.add(new DeviceContext());
        args.addAll(DocumentTest.TEXT_ARGUMENTS.getOrDefault(name, List.of()));
        Class<?>[] types = new Class<?>[args.size()];
        for (int i = 0; i < types.length; i++) {
            types[i] = args.get(i) instanceof Context ? Context.class : String.class;
        }
        Method method = Class.forName("com.pelorix.mobinfo." + parts[0]).getMethod(parts[1], types);
        return method.invoke(null, args.toArray());
    }
}
