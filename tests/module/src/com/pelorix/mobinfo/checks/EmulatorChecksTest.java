package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.CheckCases.found;
import static com.pelorix.mobinfo.checks.CheckCases.state;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class EmulatorChecksTest {
    static final String[] NAMES = {"checkEmulator", "checkBuild", "checkPkg", "checkMac",
        "checkPipes", "checkQEmuDriverFile", "checkHasBlueTooth", "checkHasLightSensorManager",
        "checkCpuInfo", "emulatorData"};

    static JSONObject run(CheckEnv env) {
        return EmulatorChecks.run(env, NAMES);
    }

    static final String TTY_DRIVERS = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
            + "goldfish_tty         /dev/ttyGF    253 0-3 serial\n";
    static final String CPUINFO_X86 = "processor\t: 0\nvendor_id\t: GenuineIntel\n"
            + "model name\t: Intel(R) Core(TM) i7\n";

    static Stream<Arguments> indicators() {
        return Stream.of(
                found("checkEmulator", "prop:ro.kernel.qemu", "1", "prop ro.kernel.qemu=1"),
                found("checkEmulator", "prop:ro.boot.qemu", "1", "prop ro.boot.qemu=1"),
                found("checkEmulator", "prop:ro.boot.qemu.avd_name", "Pixel_6_API_34",
                        "prop ro.boot.qemu.avd_name=Pixel_6_API_34"),
                found("checkEmulator", "prop:ro.kernel.qemu.gles", "1", "prop ro.kernel.qemu.gles=1"),
                found("checkEmulator", "prop:ro.kernel.android.qemud", "1",
                        "prop ro.kernel.android.qemud=1"),
                found("checkEmulator", "prop:init.svc.qemu-props", "stopped",
                        "prop init.svc.qemu-props=stopped"),
                found("checkEmulator", "prop:ro.boot.qemu.gles", "1", "prop ro.boot.qemu.gles=1"),

                found("checkBuild", "prop:ro.hardware", "goldfish", "prop ro.hardware=goldfish"),
                found("checkBuild", "prop:ro.hardware", "ranchu", "prop ro.hardware=ranchu"),
                found("checkBuild", "prop:ro.hardware", "vbox86", "prop ro.hardware=vbox86"),
                found("checkBuild", "prop:ro.hardware", "cutf_cvm", "prop ro.hardware=cutf_cvm"),
                found("checkBuild", "prop:ro.hardware", "ttVM_x86", "prop ro.hardware=ttVM_x86"),
                found("checkBuild", "prop:ro.hardware", "nox", "prop ro.hardware=nox"),
                found("checkBuild", "prop:ro.product.model", "Android SDK built for x86",
                        "prop ro.product.model=Android SDK built for x86"),
                found("checkBuild", "prop:ro.product.device", "generic_x86_64",
                        "prop ro.product.device=generic_x86_64"),
                found("checkBuild", "build:FINGERPRINT",
                        "generic/sdk_phone_x86/generic_x86:9/PSR1.180720.075/5124027:userdebug/test-keys",
                        "value Build.FINGERPRINT=generic/sdk_phone_x86/generic_x86:9/PSR1.180720.075/5124027:userdebug/test-keys"),
                found("checkBuild", "build:FINGERPRINT",
                        "google/sdk_gphone64_x86_64/emu64xa:14/UE1A.230829.036/10851165:user/release-keys",
                        "value Build.FINGERPRINT=google/sdk_gphone64_x86_64/emu64xa:14/UE1A.230829.036/10851165:user/release-keys"),
                found("checkBuild", "build:FINGERPRINT", "Android/vbox86p/vbox86p:8.0.0/OPR6/1:userdebug/test-keys",
                        "value Build.FINGERPRINT=Android/vbox86p/vbox86p:8.0.0/OPR6/1:userdebug/test-keys"),
                found("checkBuild", "build:HARDWARE", "goldfish", "value Build.HARDWARE=goldfish"),
                found("checkBuild", "build:HARDWARE", "ranchu", "value Build.HARDWARE=ranchu"),
                found("checkBuild", "build:HARDWARE", "vbox86", "value Build.HARDWARE=vbox86"),
                found("checkBuild", "build:HARDWARE", "cutf_cvm", "value Build.HARDWARE=cutf_cvm"),
                found("checkBuild", "build:MODEL", "google_sdk", "value Build.MODEL=google_sdk"),
                found("checkBuild", "build:MODEL", "Emulator", "value Build.MODEL=Emulator"),
                found("checkBuild", "build:MODEL", "Android SDK built for arm64",
                        "value Build.MODEL=Android SDK built for arm64"),
                found("checkBuild", "build:MODEL", "sdk_gphone64_arm64", "value Build.MODEL=sdk_gphone64_arm64"),
                found("checkBuild", "build:MANUFACTURER", "Genymotion", "value Build.MANUFACTURER=Genymotion"),
                found("checkBuild", "build:PRODUCT", "sdk_gphone_x86", "value Build.PRODUCT=sdk_gphone_x86"),
                found("checkBuild", "build:PRODUCT", "google_sdk", "value Build.PRODUCT=google_sdk"),
                found("checkBuild", "build:PRODUCT", "sdk_x86", "value Build.PRODUCT=sdk_x86"),
                found("checkBuild", "build:PRODUCT", "vbox86p", "value Build.PRODUCT=vbox86p"),
                found("checkBuild", "build:DEVICE", "generic_x86", "value Build.DEVICE=generic_x86"),

                found("checkPkg", "package:com.android.emulator.multidisplay", true,
                        "package com.android.emulator.multidisplay"),
                found("checkPkg", "package:com.google.android.launcher.layouts.genymotion", true,
                        "package com.google.android.launcher.layouts.genymotion"),
                found("checkPkg", "package:com.genymotion.superuser", true, "package com.genymotion.superuser"),
                found("checkPkg", "package:com.bluestacks.home", true, "package com.bluestacks.home"),
                found("checkPkg", "package:com.bluestacks.appmart", true, "package com.bluestacks.appmart"),
                found("checkPkg", "package:com.bluestacks.settings", true, "package com.bluestacks.settings"),
                found("checkPkg", "package:com.uncube.launcher3", true, "package com.uncube.launcher3"),
                found("checkPkg", "package:com.bignox.app.store.hd", true, "package com.bignox.app.store.hd"),
                found("checkPkg", "package:com.vphone.launcher", true, "package com.vphone.launcher"),
                found("checkPkg", "package:com.microvirt.market", true, "package com.microvirt.market"),
                found("checkPkg", "package:com.mumu.launcher", true, "package com.mumu.launcher"),
                found("checkPkg", "package:com.ldmnq.launcher3", true, "package com.ldmnq.launcher3"),

                found("checkMac", "mac:", "52:54:00:12:34:56", "value wifi mac 52:54:00:12:34:56"),
                found("checkMac", "mac:", "08:00:27:9A:BC:01", "value wifi mac 08:00:27:9a:bc:01"),
                found("checkMac", "mac:", "02:15:b2:00:00:00", "value wifi mac 02:15:b2:00:00:00"),
                found("checkMac", "file:/sys/class/net/eth0/address", "52:54:00:12:34:57\n",
                        "file /sys/class/net/eth0/address has 52:54:00:12:34:57"),
                found("checkMac", "file:/sys/class/net/eth0/address", "08:00:27:00:11:22\n",
                        "file /sys/class/net/eth0/address has 08:00:27:00:11:22"),
                found("checkMac", "file:/sys/class/net/wlan0/address", "52:54:00:12:34:58\n",
                        "file /sys/class/net/wlan0/address has 52:54:00:12:34:58"),
                found("checkMac", "file:/sys/class/net/wlan0/address", "02:15:b2:00:00:00\n",
                        "file /sys/class/net/wlan0/address has 02:15:b2:00:00:00"),

                found("checkPipes", "file:/dev/socket/qemud", "", "file /dev/socket/qemud"),
                found("checkPipes", "file:/dev/qemu_pipe", "", "file /dev/qemu_pipe"),
                found("checkPipes", "file:/dev/goldfish_pipe", "", "file /dev/goldfish_pipe"),
                found("checkPipes", "file:/dev/goldfish_pipe_dprctd", "", "file /dev/goldfish_pipe_dprctd"),
                found("checkPipes", "file:/dev/goldfish_sync", "", "file /dev/goldfish_sync"),
                found("checkPipes", "file:/dev/goldfish_address_space", "", "file /dev/goldfish_address_space"),
                found("checkPipes", "file:/dev/socket/genyd", "", "file /dev/socket/genyd"),
                found("checkPipes", "file:/dev/socket/baseband_genyd", "", "file /dev/socket/baseband_genyd"),
                found("checkPipes", "file:/dev/vboxguest", "", "file /dev/vboxguest"),

                found("checkQEmuDriverFile", "file:/proc/tty/drivers", TTY_DRIVERS,
                        "file /proc/tty/drivers has goldfish"),
                found("checkQEmuDriverFile", "file:/proc/misc", " 58 qemu_pipe\n 1 psaux\n",
                        "file /proc/misc has qemu_pipe"),
                found("checkQEmuDriverFile", "file:/proc/misc", " 60 goldfish_sync\n",
                        "file /proc/misc has goldfish"),
                found("checkQEmuDriverFile", "file:/proc/misc", " 57 vboxguest\n",
                        "file /proc/misc has vboxguest"),

                found("checkHasBlueTooth", "bluetooth:", false, "value no Bluetooth adapter"),
                found("checkHasLightSensorManager", "sensor:5", false, "sensor no light sensor"),

                found("checkCpuInfo", "file:/proc/cpuinfo", "Processor\t: ARMv7\nHardware\t: Goldfish\n",
                        "file /proc/cpuinfo has goldfish"),
                found("checkCpuInfo", "file:/proc/cpuinfo", "Hardware\t: ranchu\n",
                        "file /proc/cpuinfo has ranchu"),
                found("checkCpuInfo", "prop:ro.product.cpu.abi", "x86_64", "prop ro.product.cpu.abi=x86_64"),
                found("checkCpuInfo", "sysprop:os.arch", "i686", "value os.arch=i686"),
                found("checkCpuInfo", "sysprop:os.arch", "x86_64", "value os.arch=x86_64"),

                found("emulatorData", "file:/system/bin/qemu-props", "", "file /system/bin/qemu-props"),
                found("emulatorData", "file:/vendor/bin/qemu-props", "", "file /vendor/bin/qemu-props"),
                found("emulatorData", "file:/system/lib/libc_malloc_debug_qemu.so", "",
                        "file /system/lib/libc_malloc_debug_qemu.so"),
                found("emulatorData", "file:/sys/qemu_trace", "", "file /sys/qemu_trace"),
                found("emulatorData", "file:/system/lib/egl/libEGL_emulation.so", "",
                        "file /system/lib/egl/libEGL_emulation.so"),
                found("emulatorData", "file:/vendor/lib/egl/libEGL_emulation.so", "",
                        "file /vendor/lib/egl/libEGL_emulation.so"),
                found("emulatorData", "file:/vendor/lib64/egl/libEGL_emulation.so", "",
                        "file /vendor/lib64/egl/libEGL_emulation.so"),
                found("emulatorData", "file:/init.goldfish.rc", "", "file /init.goldfish.rc"),
                found("emulatorData", "file:/init.ranchu.rc", "", "file /init.ranchu.rc"),
                found("emulatorData", "file:/fstab.goldfish", "", "file /fstab.goldfish"),
                found("emulatorData", "file:/fstab.ranchu", "", "file /fstab.ranchu"),
                found("emulatorData", "file:/ueventd.ranchu.rc", "", "file /ueventd.ranchu.rc"),
                found("emulatorData", "file:/init.vbox86.rc", "", "file /init.vbox86.rc"),
                found("emulatorData", "file:/fstab.vbox86", "", "file /fstab.vbox86"),
                found("emulatorData", "file:/ueventd.vbox86.rc", "", "file /ueventd.vbox86.rc"),
                found("emulatorData", "file:/init.nox.rc", "", "file /init.nox.rc"),
                found("emulatorData", "file:/fstab.nox", "", "file /fstab.nox"),
                found("emulatorData", "file:/system/bin/nox-vbox-sf", "", "file /system/bin/nox-vbox-sf"),
                found("emulatorData", "file:/system/lib/libnoxspeedup.so", "", "file /system/lib/libnoxspeedup.so"),
                found("emulatorData", "file:/boot/bstsetup.env", "", "file /boot/bstsetup.env"),
                found("emulatorData", "file:/boot/bstmods", "", "file /boot/bstmods"),
                found("emulatorData", "file:/system/xbin/bstk", "", "file /system/xbin/bstk"),
                found("emulatorData", "file:/sys/module/bstinput", "", "file /sys/module/bstinput"),
                found("emulatorData", "file:/mnt/windows/BstSharedFolder", "", "file /mnt/windows/BstSharedFolder"),
                found("emulatorData", "file:/system/bin/androVM-prop", "", "file /system/bin/androVM-prop"),
                found("emulatorData", "file:/system/bin/microvirt-prop", "", "file /system/bin/microvirt-prop"),
                found("emulatorData", "file:/system/bin/nox-prop", "", "file /system/bin/nox-prop"),
                found("emulatorData", "file:/system/bin/ttVM-prop", "", "file /system/bin/ttVM-prop"),
                found("emulatorData", "file:/system/bin/droid4x-prop", "", "file /system/bin/droid4x-prop"),
                found("emulatorData", "file:/data/.bluestacks.prop", "", "file /data/.bluestacks.prop"),
                found("emulatorData", "file:/x86.prop", "", "file /x86.prop"),
                found("emulatorData", "file:/ueventd.android_x86.rc", "", "file /ueventd.android_x86.rc"));
    }

    @ParameterizedTest(name = "{0}: {3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(EmulatorChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(EmulatorChecksTest::run, NAMES);
    }

    static Stream<Arguments> phoneLookalikes() {
        return Stream.of(
                Arguments.of("checkBuild", "build:FINGERPRINT",
                        "google/husky/husky:14/AP1A.240305.019.A1/11445699:user/release-keys"),
                Arguments.of("checkBuild", "prop:ro.hardware", "qcom"),
                // Retail builds that carry the emulator's flags set them to 0.
                Arguments.of("checkEmulator", "prop:qemu.hw.mainkeys", "0"),
                Arguments.of("checkEmulator", "prop:ro.kernel.qemu.gles", "0"),
                Arguments.of("checkEmulator", "prop:ro.kernel.android.qemud", "0"),
                Arguments.of("checkBuild", "prop:ro.hardware", "equinox"),
                Arguments.of("checkCpuInfo", "prop:ro.product.cpu.abi", "arm64-v8a"),
                Arguments.of("checkCpuInfo", "sysprop:os.arch", "aarch64"),
                Arguments.of("checkCpuInfo", "file:/proc/cpuinfo", "Hardware\t: Qualcomm Technologies, Inc SM8550\n"),
                Arguments.of("checkMac", "file:/sys/class/net/wlan0/address", "a4:91:b1:2c:3d:4e\n"),
                Arguments.of("checkQEmuDriverFile", "file:/proc/tty/drivers",
                        "/dev/tty /dev/tty 5 0 system:/dev/tty\nserial /dev/ttyS 4 64-95 serial\n"));
    }

    @ParameterizedTest(name = "{0}: {2}")
    @MethodSource("phoneLookalikes")
    void aPhonesOwnValuesAreNotAnEmulators(String check, String key, String value) {
        assertEquals("0", state(run(FakeEnv.clean().with(key, value)), check));
    }

    @Test
    void theHiddenMacPlaceholderTellsNothing() {
        assertEquals("-1", state(run(FakeEnv.unreadable().with("mac:", "02:00:00:00:00:00")), "checkMac"));
        assertEquals("0", state(run(FakeEnv.clean().with("mac:", "02:00:00:00:00:00")), "checkMac"));
        assertEquals("-1", state(run(FakeEnv.unreadable().with("mac:", null)), "checkMac"));
    }

    @Test
    void evidenceStopsAtSixteenEntriesOfAtMost120Chars() {
        FakeEnv env = FakeEnv.clean().with("build:FINGERPRINT", "generic/" + "x".repeat(200));
        for (String path : new String[] {"/system/bin/qemu-props", "/vendor/bin/qemu-props",
                "/sys/qemu_trace", "/init.goldfish.rc", "/init.ranchu.rc", "/fstab.goldfish",
                "/fstab.ranchu", "/ueventd.ranchu.rc", "/system/bin/nox-prop", "/x86.prop",
                "/dev/qemu_pipe", "/dev/goldfish_pipe", "/dev/socket/qemud", "/dev/socket/genyd",
                "/dev/vboxguest", "/data/.bluestacks.prop"}) {
            env.with("file:" + path, "");
        }
        JSONObject result = run(env);
        assertEquals(16, CheckCases.evidence(result).size(), result.toString());
        String first = CheckCases.evidence(result).get(0);
        assertEquals(120, first.length());
        assertEquals("checkBuild: value Build.FINGERPRINT=generic/xxx", first.substring(0, 47));
        assertEquals("1", state(result, "emulatorData"), "the state counts past the evidence cap");
    }
}
