package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.mapped;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.json.JSONObject;

/**
 * An app run inside a virtual-app host or a cloner (VirtualApp, Parallel Space, Dual Space...)
 * or as a system clone (a second user kept for dual apps): a data directory that is not the
 * app's own, the host's package and code in the process, and a uid that is not the app's alone.
 */
public final class VirtualAppChecks {
    static final String PRIVATE_PATH = "checkByPrivateFilePath";
    static final String HOST_PACKAGE = "checkByMultiApkPackageName";
    static final String SAME_UID = "checkByHasSameUid";

    /** Virtual-app hosts and cloners, by package. */
    static final String[] HOSTS = {
        "com.lbe.parallel.intl", "com.lbe.parallel.intl.arm64", "com.parallel.space.lite",
        "com.parallel.space.lite.arm64", "com.parallel.space.pro", "com.excelliance.dualaid",
        "com.lody.virtual", "io.va.exposed", "com.ludashi.dualspace", "com.qihoo.magic",
        "com.bly.dkplat", "com.applisto.appcloner", "com.jiubang.commerce.gomultiple",
    };
    /** Users that vendors create for app clones: Samsung Dual Messenger, Huawei App Twin, MIUI and ColorOS. */
    static final int[] CLONE_USERS = {95, 128, 999};
    static final int PER_USER_RANGE = 100000;

    /**
     * Where Context.getFilesDir lies for an app of its own: internal or adopted storage, in
     * credential-protected ("user") or device-protected ("user_de") storage.
     */
    static final Pattern OWN_FILES_DIR = Pattern.compile(
            "/(?:data/data|data/user(?:_de)?/\\d+|mnt/expand/[^/]+/user(?:_de)?/\\d+)/([^/]+)/files/?");
    /** The package whose data directory holds a path. */
    static final Pattern DATA_OWNER = Pattern.compile(
            "/(?:data/data|data/user(?:_de)?/\\d+|mnt/expand/[^/]+/user(?:_de)?/\\d+)/([^/]+)(?:/.*)?");

    static final Indicator[] TABLE = table();

    private VirtualAppChecks() {}

    private static Indicator[] table() {
        List<Indicator> rows = new ArrayList<>();
        rows.add(new Indicator(PRIVATE_PATH, "value files dir *", VirtualAppChecks::filesDirNotOwn));
        rows.add(new Indicator(HOST_PACKAGE, "value files dir of *", VirtualAppChecks::dataOwnedByAnother));
        rows.add(new Indicator(HOST_PACKAGE, "value process *", VirtualAppChecks::processOfAnother));
        for (String host : HOSTS) {
            rows.add(installed(HOST_PACKAGE, host));
        }
        for (String host : HOSTS) {
            // The host's APK or libraries mapped in: "/data/app/<host>-..." or ".../~~x/<host>-...".
            rows.add(mapped(HOST_PACKAGE, "/" + host + "-"));
        }
        rows.add(new Indicator(SAME_UID, "value uid *", VirtualAppChecks::uidNotOwn));
        rows.add(new Indicator(SAME_UID, "value user *", VirtualAppChecks::cloneUser));
        return rows.toArray(new Indicator[0]);
    }

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }

    static Seen filesDirNotOwn(Sources s) {
        String dir = s.env.filesDir();
        String pkg = s.env.packageName();
        if (dir == null || pkg == null) {
            return Seen.CANNOT_TELL;
        }
        Matcher own = OWN_FILES_DIR.matcher(dir);
        boolean isOwn = own.matches() && own.group(1).equals(pkg);
        return isOwn ? Seen.NOTHING : Seen.found("value files dir " + dir);
    }

    static Seen dataOwnedByAnother(Sources s) {
        String dir = s.env.filesDir();
        String pkg = s.env.packageName();
        if (dir == null || pkg == null) {
            return Seen.CANNOT_TELL;
        }
        Matcher owner = DATA_OWNER.matcher(dir);
        if (!owner.matches()) {
            return Seen.CANNOT_TELL;
        }
        String name = owner.group(1);
        return name.equals(pkg) ? Seen.NOTHING : Seen.found("value files dir of " + name);
    }

    /** The process name from cmdline, up to the first NUL, before any ":process" suffix. */
    static Seen processOfAnother(Sources s) {
        String cmdline = s.processFile("cmdline", 4096);
        String pkg = s.env.packageName();
        if (cmdline == null || pkg == null) {
            return Seen.CANNOT_TELL;
        }
        int end = cmdline.indexOf('\0');
        String process = (end < 0 ? cmdline : cmdline.substring(0, end)).trim();
        if (process.isEmpty()) {
            return Seen.CANNOT_TELL;
        }
        int colon = process.indexOf(':');
        String base = colon < 0 ? process : process.substring(0, colon);
        return base.equals(pkg) ? Seen.NOTHING : Seen.found("value process " + process);
    }

    /** Another package in the app's uid, or a uid that is not the app's at all (a host's). */
    static Seen uidNotOwn(Sources s) {
        int uid = s.env.uid();
        String pkg = s.env.packageName();
        if (uid < 0 || pkg == null) {
            return Seen.CANNOT_TELL;
        }
        String[] packages = s.env.packagesForUid(uid);
        if (packages == null) {
            return Seen.CANNOT_TELL;
        }
        List<String> others = new ArrayList<>();
        boolean own = false;
        for (String name : packages) {
            if (pkg.equals(name)) {
                own = true;
            } else if (name != null) {
                others.add(name);
            }
        }
        if (!own && !others.isEmpty()) {
            return Seen.found("value uid " + uid + " of " + String.join(",", others));
        }
        if (!others.isEmpty()) {
            return Seen.found("value uid " + uid + " shared with " + String.join(",", others));
        }
        return own ? Seen.NOTHING : Seen.CANNOT_TELL;
    }

    static Seen cloneUser(Sources s) {
        int uid = s.env.uid();
        if (uid < 0) {
            return Seen.CANNOT_TELL;
        }
        int user = uid / PER_USER_RANGE;
        for (int clone : CLONE_USERS) {
            if (user == clone) {
                return Seen.found("value user " + user);
            }
        }
        return Seen.NOTHING;
    }
}
