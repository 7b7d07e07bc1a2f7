package com.pelorix.mobinfo.values;

import android.annotation.TargetApi;
import android.content.Context;
import android.content.Intent;
import android.content.IntentFilter;
import android.os.Build;
import com.pelorix.mobinfo.checks.CheckEnv;
import com.pelorix.mobinfo.platform.FileText;
import com.pelorix.mobinfo.platform.ProcessFiles;
import java.util.regex.Pattern;
import org.json.JSONObject;

/** The processor, chip, battery and data partition. */
public final class Hardware {
    private static final String CPUINFO = "/proc/cpuinfo";
    /** The checks' limit too, so that one read of a call serves both. */
    private static final int CPUINFO_LIMIT = CheckEnv.READ_LIMIT;
    private static final String BATTERY = "/sys/class/power_supply/battery/";
    private static final Pattern WHITESPACE = Pattern.compile("\\s+");
    /** A design capacity as sysfs gives it, in microampere hours. */
    private static final Pattern MICROAMPERE_HOURS = Pattern.compile("[0-9]{4,}");

    private Hardware() {}

    /**
     * The processor's name: the "Hardware" line of /proc/cpuinfo (ARM), else its "model name"
     * (x86), else from Android 12 the SoC's maker and model, else Build.HARDWARE.
     */
    public static String cpuName() {
        String cpuinfo = FileText.read(CPUINFO, CPUINFO_LIMIT);
        String name = FileText.field(cpuinfo, "Hardware");
        if (isEmpty(name)) {
            name = FileText.field(cpuinfo, "model name");
        }
        if (isEmpty(name) && Build.VERSION.SDK_INT >= Build.VERSION_CODES.S) {
            name = Api31Impl.soc();
        }
        return isEmpty(name) ? known(Build.HARDWARE) : name;
    }

    /** The chip's model: Build.SOC_MODEL from Android 12, else the last word of cpuName's line. */
    public static String chipModel() {
        if (Build.VERSION.SDK_INT >= Build.VERSION_CODES.S) {
            String model = known(Api31Impl.socModel());
            if (model != null) {
                return model;
            }
        }
        String hardware = FileText.field(FileText.read(CPUINFO, CPUINFO_LIMIT), "Hardware");
        if (!isEmpty(hardware)) {
            String[] words = WHITESPACE.split(hardware);
            return words[words.length - 1];
        }
        return known(Build.BOARD);
    }

    /**
     * {"capacity": design capacity in mAh, "technology"}: each left out when unknown; null
     * when both are. The technology comes from the sticky battery broadcast (no receiver is
     * registered), else from sysfs.
     */
    public static JSONObject battery(Context context) {
        JSONObject result = new JSONObject();
        String design = FileText.firstLine(BATTERY + "charge_full_design");
        if (design != null && MICROAMPERE_HOURS.matcher(design).matches()) {
            Json.put(result, "capacity", Long.toString(Long.parseLong(design) / 1000));
        }
        String technology = null;
        if (context != null) {
            Intent battery = context.registerReceiver(
                    null, new IntentFilter(Intent.ACTION_BATTERY_CHANGED));
            technology = battery != null ? battery.getStringExtra("technology") : null;
        }
        if (isEmpty(technology)) {
            technology = FileText.firstLine(BATTERY + "technology");
        }
        if (!isEmpty(technology)) {
            Json.put(result, "technology", technology);
        }
        return result.length() > 0 ? result : null;
    }

    /** The block device mounted at /data, from the process's own mount table; null when none. */
    public static String dataPartition() {
        String mounts = ProcessFiles.read("mounts", 256 * 1024);
        if (mounts == null) {
            return null;
        }
        for (String line : mounts.split("\n")) {
            String[] fields = line.split(" ");
            if (fields.length > 2 && fields[1].equals("/data")) {
                return fields[0];
            }
        }
        return null;
    }

    private static boolean isEmpty(String text) {
        return text == null || text.isEmpty();
    }

    private static String known(String field) {
        return isEmpty(field) || Build.UNKNOWN.equals(field) ? null : field;
    }

    @TargetApi(Build.VERSION_CODES.S)
    private static final class Api31Impl {
        private Api31Impl() {}

        static String soc() {
            String maker = known(Build.SOC_MANUFACTURER);
            String model = known(Build.SOC_MODEL);
            if (maker == null || model == null) {
                return model;
            }
            return maker + " " + model;
        }

        static String socModel() {
            return Build.SOC_MODEL;
        }
    }
}
