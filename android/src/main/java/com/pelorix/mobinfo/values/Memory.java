package com.pelorix.mobinfo.values;

import android.app.ActivityManager;
import android.content.Context;
import com.pelorix.mobinfo.platform.FileText;

/** Memory sizes, in kB as decimal text. */
public final class Memory {
    private Memory() {}

    /** Memory available to apps now (ActivityManager), or null. */
    public static String availableKb(Context context) {
        Object service =
                context != null ? context.getSystemService(Context.ACTIVITY_SERVICE) : null;
        if (!(service instanceof ActivityManager)) {
            return null;
        }
        ActivityManager.MemoryInfo info = new ActivityManager.MemoryInfo();
        ((ActivityManager) service).getMemoryInfo(info);
        return info.totalMem > 0 ? Long.toString(info.availMem / 1024) : null;
    }

    /** MemTotal of /proc/meminfo, or null. */
    public static String totalKb() {
        String total = FileText.field(FileText.read("/proc/meminfo", 16 * 1024), "MemTotal");
        if (total == null) {
            return null;
        }
        StringBuilder digits = new StringBuilder(total.length());
        for (int i = 0; i < total.length(); i++) {
            char c = total.charAt(i);
            if (c >= '0' && c <= '9') {
                digits.append(c);
            }
        }
        return digits.length() == 0 ? null : digits.toString();
    }
}
