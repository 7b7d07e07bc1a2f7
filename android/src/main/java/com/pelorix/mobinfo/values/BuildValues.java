package com.pelorix.mobinfo.values;

import android.os.Build;
import com.pelorix.mobinfo.platform.FileText;

/** The kernel, the radio firmware and the build id. */
public final class BuildValues {
    private BuildValues() {}

    /** The kernel release, as uname gives it to the VM, else from /proc/version; or null. */
    public static String kernelRelease() {
        String release = System.getProperty("os.version");
        if (release != null && !release.isEmpty()) {
            return release;
        }
        String version = FileText.firstLine("/proc/version");
        String[] words = version != null ? version.split(" ") : new String[0];
        return words.length > 2 && words[0].equals("Linux") ? words[2] : null;
    }

    /** The baseband (radio firmware) version, or null when the device reports none. */
    public static String baseband() {
        return Build.getRadioVersion();
    }

    /** The build id ("QKQ1.190716.003"), or null. */
    public static String buildId() {
        return Build.UNKNOWN.equals(Build.ID) ? null : Build.ID;
    }
}
