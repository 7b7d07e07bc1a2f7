package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.CheckCases.found;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.json.JSONException;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class RootChecksTest {
    static final String[] NAMES = {"jbd", "isBootUnlocked", "isCustomBuild"};

    static JSONObject run(CheckEnv env) {
        try {
            return new JSONObject(RootChecks.run(env));
        } catch (JSONException e) {
            throw new AssertionError("not a JSON object", e);
        }
    }

    static String mounts(String line) {
        return FakeEnv.CLEAN_MOUNTS + line + "\n";
    }

    static Stream<Arguments> indicators() {
        List<Arguments> rows = new ArrayList<>();
        for (String path : new String[] {"/system/bin/su", "/system/xbin/su", "/sbin/su",
                "/system/sbin/su", "/vendor/bin/su", "/su/bin/su", "/system/su", "/system/bin/.ext/.su",
                "/system/bin/failsafe/su", "/system/sd/xbin/su", "/data/local/su", "/data/local/bin/su",
                "/data/local/xbin/su", "/system/app/Superuser.apk", "/system/app/SuperSU.apk",
                "/system/app/SuperSU/SuperSU.apk", "/system/xbin/busybox", "/system/bin/busybox",
                "/sbin/busybox", "/su/xbin/busybox", "/data/local/busybox", "/data/local/xbin/busybox",
                "/sbin/.magisk", "/sbin/magisk", "/debug_ramdisk/.magisk", "/debug_ramdisk/magisk",
                "/dev/.magisk.unblock", "/cache/.disable_magisk", "/cache/magisk.log", "/init.magisk.rc",
                "/data/adb/magisk", "/data/adb/magisk.db", "/data/adb/modules", "/data/adb/ksu",
                "/data/adb/ksud", "/data/adb/ap", "/data/adb/apd"}) {
            rows.add(found("jbd", "file:" + path, "", "file " + path));
        }
        for (String name : new String[] {"com.topjohnwu.magisk", "io.github.huskydg.magisk",
                "io.github.vvb2060.magisk", "me.weishu.kernelsu", "com.rifsxd.ksunext", "com.sukisu.ultra",
                "me.bmax.apatch",
                "eu.chainfire.supersu", "com.koushikdutta.superuser", "com.noshufou.android.su",
                "com.noshufou.android.su.elite", "com.thirdparty.superuser", "com.yellowes.su",
                "com.kingroot.kinguser", "com.kingo.root", "com.smedialink.oneclickroot",
                "com.zhiqupk.root.global", "com.alephzain.framaroot", "com.devadvance.rootcloak",
                "com.devadvance.rootcloakplus", "com.amphoras.hidemyroot",
                "com.amphoras.hidemyrootadfree", "com.formyhm.hideroot", "com.formyhm.hiderootPremium"}) {
            rows.add(found("jbd", "package:" + name, true, "package " + name));
        }
        String[][] props = {
            {"isBootUnlocked", "ro.boot.verifiedbootstate", "orange"},
            {"isBootUnlocked", "ro.boot.verifiedbootstate", "yellow"},
            {"isBootUnlocked", "ro.boot.flash.locked", "0"},
            {"isBootUnlocked", "ro.boot.vbmeta.device_state", "unlocked"},
            {"isCustomBuild", "ro.debuggable", "1"},
            {"isCustomBuild", "ro.build.tags", "test-keys"},
            {"isCustomBuild", "ro.build.tags", "dev-keys,test-keys"},
            {"isCustomBuild", "ro.build.type", "userdebug"},
            {"isCustomBuild", "ro.build.type", "eng"},
            {"isCustomBuild", "ro.secure", "0"},
            {"isCustomBuild", "service.adb.root", "1"},
        };
        for (String[] p : props) {
            rows.add(found(p[0], "prop:" + p[1], p[2], "prop " + p[1] + "=" + p[2]));
        }
        rows.add(found("jbd", "proc:mounts", mounts("/dev/block/dm-0 /system ext4 rw,seclabel,relatime 0 0"),
                "file /proc/mounts has rw /system"));
        rows.add(found("jbd", "proc:mounts", mounts("overlay / overlay rw,seclabel,relatime,lowerdir=/system 0 0"),
                "file /proc/mounts has rw /"));
        rows.add(found("jbd", "proc:mounts", mounts("/dev/block/dm-1 /vendor ext4 ro,seclabel 0 0\n"
                + "/dev/block/dm-1 /vendor ext4 rw,seclabel 0 0"), "file /proc/mounts has rw /vendor"));
        rows.add(found("jbd", "proc:mounts", mounts("/dev/block/dm-2\t/product  ext4 seclabel,rw 0 0"),
                "file /proc/mounts has rw /product"));
        rows.add(found("jbd", "proc:mounts", mounts("tmpfs /system/xbin tmpfs rw,seclabel 0 0"),
                "file /proc/mounts has rw /system/xbin"));
        rows.add(found("jbd", "proc:mounts", mounts("magisk /sbin tmpfs rw,seclabel,relatime 0 0"),
                "file /proc/mounts has magisk /sbin"));
        rows.add(found("jbd", "proc:mounts",
                mounts("/dev/block/dm-5 /sbin/.magisk/mirror/system_root ext4 ro,seclabel 0 0"),
                "file /proc/mounts has /dev/block/dm-5 /sbin/.magisk/mirror/system_root"));
        rows.add(found("jbd", "proc:mounts", mounts("KSU /system/etc overlay ro,seclabel 0 0"),
                "file /proc/mounts has KSU /system/etc"));
        rows.add(found("jbd", "proc:mounts", mounts("/data/adb/magisk/mirror /system/etc/hosts ext4 ro 0 0"),
                "file /proc/mounts has /data/adb/magisk/mirror /system/etc/hosts"));
        return rows.stream();
    }

    @ParameterizedTest(name = "{3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(RootChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(RootChecksTest::run, NAMES);
    }

    static Stream<Arguments> stockMounts() {
        return Stream.of(
                Arguments.of("data rw", "/dev/block/dm-9 /data f2fs rw,nosuid,nodev 0 0"),
                Arguments.of("the old ramdisk root rw", "rootfs / rootfs rw,seclabel,size=2817880k 0 0"),
                Arguments.of("system ro", "/dev/block/dm-0 /system ext4 ro,seclabel 0 0"),
                Arguments.of("a path under system rw but not a system mount point",
                        "tmpfs /system/priv-app/x tmpfs rw 0 0"),
                Arguments.of("rw only inside another option", "/dev/block/dm-0 /system ext4 ro,errors=rw 0 0"),
                Arguments.of("a short line", "/system rw"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("stockMounts")
    void stockMountsAreNotRoot(String name, String line) {
        assertEquals(Seen.ABSENT, RootChecks.mounts(mounts(line)).state);
    }

    @Test
    void theResultIsCompactJsonText() {
        assertEquals("{\"jbd\":\"0\",\"isBootUnlocked\":\"0\",\"isCustomBuild\":\"0\",\"evidence\":[]}",
                RootChecks.run(FakeEnv.clean()));
        assertEquals("{\"jbd\":\"0\",\"isBootUnlocked\":\"0\",\"isCustomBuild\":\"1\","
                + "\"evidence\":[\"isCustomBuild: prop ro.secure=0\"]}",
                RootChecks.run(FakeEnv.clean().with("prop:ro.secure", "0")));
    }
}
