package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.file;
import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.prop;
import static com.pelorix.mobinfo.checks.Indicators.propHas;

import org.json.JSONObject;

/**
 * Root: su binaries where the root kits put them, root managers and root-hiding apps, system
 * partitions mounted writable or covered by a root kit's mounts, a test-keys or insecure build,
 * busybox, and the files of Magisk, KernelSU and APatch.
 */
public final class RootChecks {
    static final String NAME = "jbd";

    /** Mount points that a stock build mounts read-only. */
    static final String[] SYSTEM_MOUNTS = {
        "/", "/system", "/vendor", "/product", "/system_ext", "/odm", "/system/bin", "/system/xbin", "/sbin",
    };
    /** Sources or targets of the mounts root kits make. */
    static final String[] ROOT_KIT_MOUNTS = {"magisk", "KSU"};

    static final Indicator[] TABLE = {
        file(NAME, "/system/bin/su"),
        file(NAME, "/system/xbin/su"),
        file(NAME, "/sbin/su"),
        file(NAME, "/system/sbin/su"),
        file(NAME, "/vendor/bin/su"),
        file(NAME, "/su/bin/su"),
        file(NAME, "/system/su"),
        file(NAME, "/system/bin/.ext/.su"),
        file(NAME, "/system/bin/failsafe/su"),
        file(NAME, "/system/sd/xbin/su"),
        file(NAME, "/data/local/su"),
        file(NAME, "/data/local/bin/su"),
        file(NAME, "/data/local/xbin/su"),
        file(NAME, "/system/app/Superuser.apk"),
        file(NAME, "/system/app/SuperSU.apk"),
        file(NAME, "/system/app/SuperSU/SuperSU.apk"),

        installed(NAME, "com.topjohnwu.magisk"),
        installed(NAME, "io.github.huskydg.magisk"),
        installed(NAME, "io.github.vvb2060.magisk"),
        installed(NAME, "me.weishu.kernelsu"),
        installed(NAME, "me.bmax.apatch"),
        installed(NAME, "eu.chainfire.supersu"),
        installed(NAME, "com.koushikdutta.superuser"),
        installed(NAME, "com.noshufou.android.su"),
        installed(NAME, "com.noshufou.android.su.elite"),
        installed(NAME, "com.thirdparty.superuser"),
        installed(NAME, "com.yellowes.su"),
        installed(NAME, "com.kingroot.kinguser"),
        installed(NAME, "com.kingo.root"),
        installed(NAME, "com.smedialink.oneclickroot"),
        installed(NAME, "com.zhiqupk.root.global"),
        installed(NAME, "com.alephzain.framaroot"),
        installed(NAME, "com.devadvance.rootcloak"),
        installed(NAME, "com.devadvance.rootcloakplus"),
        installed(NAME, "com.amphoras.hidemyroot"),
        installed(NAME, "com.amphoras.hidemyrootadfree"),
        installed(NAME, "com.formyhm.hideroot"),
        installed(NAME, "com.formyhm.hiderootPremium"),

        new Indicator(NAME, s -> mounts(s.processFile("mounts", CheckEnv.READ_LIMIT))),

        propHas(NAME, "ro.build.tags", "test-keys"),
        prop(NAME, "ro.debuggable", "1"),
        prop(NAME, "ro.secure", "0"),
        prop(NAME, "service.adb.root", "1"),

        file(NAME, "/system/xbin/busybox"),
        file(NAME, "/system/bin/busybox"),
        file(NAME, "/sbin/busybox"),
        file(NAME, "/su/xbin/busybox"),
        file(NAME, "/data/local/busybox"),
        file(NAME, "/data/local/xbin/busybox"),

        file(NAME, "/sbin/.magisk"),
        file(NAME, "/sbin/magisk"),
        file(NAME, "/debug_ramdisk/.magisk"),
        file(NAME, "/debug_ramdisk/magisk"),
        file(NAME, "/dev/.magisk.unblock"),
        file(NAME, "/cache/.disable_magisk"),
        file(NAME, "/cache/magisk.log"),
        file(NAME, "/init.magisk.rc"),
        file(NAME, "/data/adb/magisk"),
        file(NAME, "/data/adb/magisk.db"),
        file(NAME, "/data/adb/modules"),
        file(NAME, "/data/adb/ksu"),
        file(NAME, "/data/adb/ksud"),
        file(NAME, "/data/adb/ap"),
    };

    private RootChecks() {}

    /** The compact JSON text of {"jbd": "1" | "0" | "-1", "evidence": [...]}. */
    public static String run(CheckEnv env) {
        JSONObject result = CheckRun.run(TABLE, env, NAME);
        return result.toString();
    }

    /**
     * Lines "source target type options ...": a system mount point mounted "rw", or a mount
     * made by a root kit.
     */
    static Seen mounts(String table) {
        if (table == null) {
            return Seen.CANNOT_TELL;
        }
        for (String line : table.split("\n")) {
            String[] fields = Indicators.WHITESPACE.split(line.trim());
            if (fields.length < 4) {
                continue;
            }
            for (String kit : ROOT_KIT_MOUNTS) {
                if (fields[0].equals(kit) || fields[1].contains(kit) || fields[0].contains("/" + kit)) {
                    return Seen.found("file /proc/mounts has " + fields[0] + " " + fields[1]);
                }
            }
            // Before system-as-root the root was a ramdisk (rootfs), which some vendors leave rw.
            boolean writable = ("," + fields[3] + ",").contains(",rw,")
                    && !("/".equals(fields[1]) && "rootfs".equals(fields[2]));
            for (String point : SYSTEM_MOUNTS) {
                if (writable && fields[1].equals(point)) {
                    return Seen.found("file /proc/mounts has rw " + point);
                }
            }
        }
        return Seen.NOTHING;
    }
}
