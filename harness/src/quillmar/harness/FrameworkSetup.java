package quillmar.harness;

import java.io.File;
import java.util.Iterator;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * Puts a device's framework description in place before a call: the stand-ins answer from it,
 * the app's context takes its "app" values, and the VM's system properties become the device's
 * ("vm"), with the host's kernel release removed so that it cannot show through.
 */
public final class FrameworkSetup {
    private FrameworkSetup() {}

    public static void apply(JSONObject framework, DeviceContext context) {
        Framework.install(framework);
        JSONObject app = Framework.section("app");
        if (app.has("packageName")) context.packageName(app.optString("packageName"));
        if (app.has("filesDir")) context.filesDir(new File(app.optString("filesDir")));
        context.debuggable(app.optBoolean("debuggable", false));
        JSONObject battery = Framework.section("battery");
        if (battery.has("technology")) context.batteryTechnology(battery.optString("technology"));
        System.clearProperty("os.version");
        JSONObject vm = Framework.section("vm");
        for (Iterator<String> names = vm.keys(); names.hasNext();) {
            String name = names.next();
            System.setProperty(name, vm.optString(name));
        }
    }
}
