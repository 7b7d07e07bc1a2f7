package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.file;
import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.prop;
import static com.pelorix.mobinfo.checks.Indicators.propHas;

import org.json.JSONObject;

/**
 * Root: su binaries where the root kits put them, root managers and root-hiding apps, system
 * partitions mounted writable or covered by a root kit's mounts, busybox, and the files of Magisk,
 * KernelSU and APatch. Beside it, in the same result, two facts about the device that are not
 * root: an unlocked bootloader, and a build that is not a signed release build.
 */
public final class RootChecks {
    static final String NAME = "jbd";
    static final String BOOT_UNLOCKED = "isBootUnlocked";
    static final String CUSTOM_BUILD = "isCustomBuild";
    /** Vendor and custom ROMs that ship busybox. */
    static final WeakKind BUSYBOX = WeakKind.sharedWithRetail("busybox");

    /** Mount points that a stock build mounts read-only. */
    static final String[] SYSTEM_MOUNTS = {
        "/", "/system", "/vendor", "/product", "/system_ext", "/odm", "/system/bin", "/system/xbin", "/sbin",
    };
    /** Sources or targets of the mounts root kits make. */
    static final String[] ROOT_KIT_MOUNTS = {"magisk", "KSU"};
    /** The same as a folder of a mount's source ("/data/adb/magisk/..."). */
    static final String[] ROOT_KIT_FOLDERS = new String[ROOT_KIT_MOUNTS.length];

    static {
        for (int k = 0; k < ROOT_KIT_MOUNTS.length; k++) {
            ROOT_KIT_FOLDERS[k] = "/" + ROOT_KIT_MOUNTS[k];
        }
    }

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
        // The managers of KernelSU Next and SukiSU Ultra, by their application ids.
        installed(NAME, "com.rifsxd.ksunext"),
        installed(NAME, "com.sukisu.ultra"),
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

        new Indicator(NAME, "file /proc/mounts has *", s -> mounts(s.processFile("mounts", CheckEnv.READ_LIMIT))),

        file(NAME, "/system/xbin/busybox").weak(BUSYBOX),
        file(NAME, "/system/bin/busybox").weak(BUSYBOX),
        file(NAME, "/sbin/busybox").weak(BUSYBOX),
        file(NAME, "/su/xbin/busybox").weak(BUSYBOX),
        file(NAME, "/data/local/busybox").weak(BUSYBOX),
        file(NAME, "/data/local/xbin/busybox").weak(BUSYBOX),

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
        file(NAME, "/data/adb/apd"),

        // What the bootloader tells Android at boot (Android Verified Boot): orange is an
        // unlocked device, yellow one that boots an image signed with the user's own key.
        prop(BOOT_UNLOCKED, "ro.boot.verifiedbootstate", "orange"),
        prop(BOOT_UNLOCKED, "ro.boot.verifiedbootstate", "yellow"),
        prop(BOOT_UNLOCKED, "ro.boot.flash.locked", "0"),
        prop(BOOT_UNLOCKED, "ro.boot.vbmeta.device_state", "unlocked"),

        // Debuggable and test-signed builds: custom ROMs, engineering and userdebug images.
        prop(CUSTOM_BUILD, "ro.debuggable", "1"),
        propHas(CUSTOM_BUILD, "ro.build.tags", "test-keys"),
        prop(CUSTOM_BUILD, "ro.build.type", "userdebug"),
        prop(CUSTOM_BUILD, "ro.build.type", "eng"),
        prop(CUSTOM_BUILD, "ro.secure", "0"),
        prop(CUSTOM_BUILD, "service.adb.root", "1"),
    };

    /** Evidence of older releases that no longer counts as root: those are custom builds. */
    static final String[][] RETIRED = {
        {NAME, "prop ro.build.tags=*test-keys*"},
        {NAME, "prop ro.debuggable=1"},
        {NAME, "prop ro.secure=0"},
        {NAME, "prop service.adb.root=1"},
    };

    private RootChecks() {}

    /**
     * The compact JSON text of {"jbd": ..., "isBootUnlocked": ..., "isCustomBuild": ...,
     * "evidence": [...]}, each "1", "0" or "-1".
     */
    public static String run(CheckEnv env) {
        JSONObject result = CheckRun.run(TABLE, env, NAME, BOOT_UNLOCKED, CUSTOM_BUILD);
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
            String[] fields = Indicators.columns(line, 4);
            if (fields == null) {
                continue;
            }
            for (int k = 0; k < ROOT_KIT_MOUNTS.length; k++) {
                String kit = ROOT_KIT_MOUNTS[k];
                if (fields[0].equals(kit) || fields[1].contains(kit)
                        || fields[0].contains(ROOT_KIT_FOLDERS[k])) {
                    return Seen.found("file /proc/mounts has " + fields[0] + " " + fields[1]);
                }
            }
            // Before system-as-root the root was a ramdisk (rootfs), which some vendors leave rw.
            boolean writable = hasOption(fields[3], "rw")
                    && !("/".equals(fields[1]) && "rootfs".equals(fields[2]));
            for (String point : SYSTEM_MOUNTS) {
                if (writable && fields[1].equals(point)) {
                    return Seen.found("file /proc/mounts has rw " + point);
                }
            }
        }
        return Seen.NOTHING;
    }

    /** Whether a comma-separated option list holds the option. */
    static boolean hasOption(String options, String option) {
        for (int start = 0; start <= options.length(); ) {
            int end = options.indexOf(',', start);
            if (end < 0) {
                end = options.length();
            }
            if (end - start == option.length() && options.startsWith(option, start)) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }
}
