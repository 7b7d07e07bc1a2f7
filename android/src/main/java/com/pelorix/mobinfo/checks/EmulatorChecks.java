package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.buildHas;
import static com.pelorix.mobinfo.checks.Indicators.buildStarts;
import static com.pelorix.mobinfo.checks.Indicators.file;
import static com.pelorix.mobinfo.checks.Indicators.fileHas;
import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.lower;
import static com.pelorix.mobinfo.checks.Indicators.prop;
import static com.pelorix.mobinfo.checks.Indicators.propHas;
import static com.pelorix.mobinfo.checks.Indicators.propSet;
import static com.pelorix.mobinfo.checks.Indicators.propStarts;

import org.json.JSONObject;

/**
 * The Android emulator (QEMU: goldfish, ranchu), Cuttlefish, Genymotion and the PC players
 * (BlueStacks, Nox, MEmu, LDPlayer, MuMu): their boot flags, build fields, packages, virtual NIC
 * addresses, pipes and drivers, CPU and the files only their images carry.
 */
public final class EmulatorChecks {
    static final String EMULATOR = "checkEmulator";
    static final String BUILD = "checkBuild";
    static final String PKG = "checkPkg";
    static final String MAC = "checkMac";
    static final String PIPES = "checkPipes";
    static final String DRIVERS = "checkQEmuDriverFile";
    static final String BLUETOOTH = "checkHasBlueTooth";
    static final String LIGHT = "checkHasLightSensorManager";
    static final String CPU = "checkCpuInfo";
    static final String FILES = "emulatorData";

    /** Sensor.TYPE_LIGHT. */
    static final int TYPE_LIGHT = 5;

    /** Weak kinds: each also turns up on retail phones, so one alone decides nothing. */
    static final WeakKind MISSING_HARDWARE = WeakKind.sharedWithRetail("missing hardware");
    static final WeakKind X86 = WeakKind.sharedWithRetail("x86 processor");
    static final WeakKind GENERIC_BUILD = WeakKind.sharedWithRetail("generic build");
    static final WeakKind EMULATOR_PROPERTY = WeakKind.sharedWithRetail("emulator boot property");

    static final Indicator[] TABLE = {
        // Set by the emulator's kernel command line and its qemu-props service (AOSP
        // device/generic/goldfish, system/core's qemu-props service).
        prop(EMULATOR, "ro.kernel.qemu", "1"),
        prop(EMULATOR, "ro.boot.qemu", "1"),
        propSet(EMULATOR, "ro.boot.qemu.avd_name"),
        // Host GPU rendering; retail builds that carry the property set it to 0.
        prop(EMULATOR, "ro.kernel.qemu.gles", "1").weak(EMULATOR_PROPERTY),
        prop(EMULATOR, "ro.boot.qemu.gles", "1").weak(EMULATOR_PROPERTY),
        propSet(EMULATOR, "ro.kernel.android.qemud"),
        propSet(EMULATOR, "init.svc.qemu-props"),

        propHas(BUILD, "ro.hardware", "goldfish"),
        propHas(BUILD, "ro.hardware", "ranchu"),
        propHas(BUILD, "ro.hardware", "vbox86"),
        propHas(BUILD, "ro.hardware", "cutf_cvm"),
        propHas(BUILD, "ro.hardware", "ttvm"),
        // Nox's image names its hardware after itself (ro.hardware=nox, with fstab.nox beside).
        prop(BUILD, "ro.hardware", "nox"),
        propHas(BUILD, "ro.product.model", "Android SDK built for"),
        propHas(BUILD, "ro.product.device", "generic_x86"),
        // Generic system images and some cheap retail builds keep AOSP's "generic" names.
        buildStarts(BUILD, "FINGERPRINT", "generic").weak(GENERIC_BUILD),
        buildHas(BUILD, "FINGERPRINT", "/sdk_gphone"),
        buildHas(BUILD, "FINGERPRINT", "vbox86p"),
        buildHas(BUILD, "HARDWARE", "goldfish"),
        buildHas(BUILD, "HARDWARE", "ranchu"),
        buildHas(BUILD, "HARDWARE", "vbox86"),
        buildHas(BUILD, "HARDWARE", "cutf_cvm"),
        buildHas(BUILD, "MODEL", "google_sdk"),
        buildHas(BUILD, "MODEL", "Emulator"),
        buildHas(BUILD, "MODEL", "Android SDK built for"),
        buildHas(BUILD, "MODEL", "sdk_gphone"),
        buildHas(BUILD, "MANUFACTURER", "Genymotion"),
        buildHas(BUILD, "PRODUCT", "sdk_gphone"),
        buildHas(BUILD, "PRODUCT", "google_sdk"),
        buildHas(BUILD, "PRODUCT", "sdk_x86"),
        buildHas(BUILD, "PRODUCT", "vbox86p"),
        buildStarts(BUILD, "DEVICE", "generic").weak(GENERIC_BUILD),

        installed(PKG, "com.android.emulator.multidisplay"),
        installed(PKG, "com.google.android.launcher.layouts.genymotion"),
        installed(PKG, "com.genymotion.superuser"),
        installed(PKG, "com.bluestacks.home"),
        installed(PKG, "com.bluestacks.appmart"),
        installed(PKG, "com.bluestacks.settings"),
        // BlueStacks 5's launcher.
        installed(PKG, "com.uncube.launcher3"),
        installed(PKG, "com.bignox.app.store.hd"),
        installed(PKG, "com.vphone.launcher"),
        installed(PKG, "com.microvirt.market"),
        installed(PKG, "com.mumu.launcher"),
        installed(PKG, "com.ldmnq.launcher3"),

        // QEMU's own range for virtual NICs, VirtualBox's (Genymotion), and the emulator's
        // virtual Wi-Fi.
        macStarts(MAC, null, "52:54:00"),
        macStarts(MAC, null, "08:00:27"),
        macStarts(MAC, null, "02:15:b2:00:00:00"),
        macStarts(MAC, "/sys/class/net/eth0/address", "52:54:00"),
        macStarts(MAC, "/sys/class/net/eth0/address", "08:00:27"),
        macStarts(MAC, "/sys/class/net/wlan0/address", "52:54:00"),
        macStarts(MAC, "/sys/class/net/wlan0/address", "02:15:b2:00:00:00"),

        file(PIPES, "/dev/socket/qemud"),
        file(PIPES, "/dev/qemu_pipe"),
        file(PIPES, "/dev/goldfish_pipe"),
        // Current emulator images (the goldfish pipe, sync and address-space drivers, named in
        // device/generic/goldfish's ueventd rules).
        file(PIPES, "/dev/goldfish_pipe_dprctd"),
        file(PIPES, "/dev/goldfish_sync"),
        file(PIPES, "/dev/goldfish_address_space"),
        file(PIPES, "/dev/socket/genyd"),
        file(PIPES, "/dev/socket/baseband_genyd"),
        file(PIPES, "/dev/vboxguest"),

        fileHas(DRIVERS, "/proc/tty/drivers", "goldfish"),
        fileHas(DRIVERS, "/proc/misc", "qemu_pipe"),
        fileHas(DRIVERS, "/proc/misc", "goldfish"),
        fileHas(DRIVERS, "/proc/misc", "vboxguest"),

        // Budget models without Bluetooth or an ambient light sensor are on sale.
        new Indicator(BLUETOOTH, "value no Bluetooth adapter",
                s -> negated(s.env.hasBluetooth(), "value no Bluetooth adapter")).weak(MISSING_HARDWARE),

        new Indicator(LIGHT, "sensor no light sensor",
                s -> negated(s.env.hasSensor(TYPE_LIGHT), "sensor no light sensor")).weak(MISSING_HARDWARE),

        fileHas(CPU, "/proc/cpuinfo", "goldfish"),
        fileHas(CPU, "/proc/cpuinfo", "ranchu"),
        // x86 phones were sold, and Chromebooks run Android apps on x86.
        propStarts(CPU, "ro.product.cpu.abi", "x86").weak(X86),
        new Indicator(CPU, "value os.arch=*", s -> x86Arch(s.env.systemProperty("os.arch"))).weak(X86),

        file(FILES, "/system/bin/qemu-props"),
        file(FILES, "/vendor/bin/qemu-props"),
        file(FILES, "/system/lib/libc_malloc_debug_qemu.so"),
        file(FILES, "/sys/qemu_trace"),
        file(FILES, "/system/lib/egl/libEGL_emulation.so"),
        file(FILES, "/vendor/lib/egl/libEGL_emulation.so"),
        file(FILES, "/vendor/lib64/egl/libEGL_emulation.so"),
        file(FILES, "/init.goldfish.rc"),
        file(FILES, "/init.ranchu.rc"),
        file(FILES, "/fstab.goldfish"),
        file(FILES, "/fstab.ranchu"),
        file(FILES, "/ueventd.ranchu.rc"),
        // Genymotion's VirtualBox images name their init and fstab files after vbox86.
        file(FILES, "/init.vbox86.rc"),
        file(FILES, "/fstab.vbox86"),
        file(FILES, "/ueventd.vbox86.rc"),
        file(FILES, "/system/bin/androVM-prop"),
        file(FILES, "/system/bin/microvirt-prop"),
        file(FILES, "/system/bin/nox-prop"),
        // Nox: its init and fstab, its shared-folder helper and its speed-up library.
        file(FILES, "/init.nox.rc"),
        file(FILES, "/fstab.nox"),
        file(FILES, "/system/bin/nox-vbox-sf"),
        file(FILES, "/system/lib/libnoxspeedup.so"),
        file(FILES, "/system/bin/ttVM-prop"),
        file(FILES, "/system/bin/droid4x-prop"),
        file(FILES, "/data/.bluestacks.prop"),
        // BlueStacks: its boot setup and modules, its tool, its input driver, the Windows share.
        file(FILES, "/boot/bstsetup.env"),
        file(FILES, "/boot/bstmods"),
        file(FILES, "/system/xbin/bstk"),
        file(FILES, "/sys/module/bstinput"),
        file(FILES, "/mnt/windows/BstSharedFolder"),
        file(FILES, "/x86.prop"),
        file(FILES, "/ueventd.android_x86.rc"),
    };

    /**
     * Evidence that older releases of this table gave and that no longer counts: emulators and
     * many retail builds alike set qemu.hw.mainkeys=0, and a "0" of the qemu properties says
     * nothing.
     */
    static final String[][] RETIRED = {
        {EMULATOR, "prop qemu.hw.mainkeys=*"},
        {EMULATOR, "prop ro.kernel.qemu.gles=0"},
        {EMULATOR, "prop ro.kernel.android.qemud=0"},
    };

    private EmulatorChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }

    /** Found when the device lacks what a phone has. */
    static Seen negated(Boolean has, String what) {
        return has == null ? Seen.CANNOT_TELL : Seen.when(!has, what);
    }

    /**
     * The Wi-Fi MAC (path null) or an interface's address file starts with the prefix; the
     * platform's hidden placeholder tells nothing.
     */
    static Indicator macStarts(String check, String path, String prefix) {
        String shows = (path == null ? "value wifi mac " : "file " + path + " has ") + prefix + "*";
        return new Indicator(check, shows, s -> {
            String mac = path == null ? s.env.wifiMac() : s.file(path);
            if (mac == null) {
                return path != null && s.fileState(path) == CheckEnv.FileState.ABSENT
                        ? Seen.NOTHING
                        : Seen.CANNOT_TELL;
            }
            mac = lower(mac.trim());
            if (mac.isEmpty() || mac.equals(CheckEnv.HIDDEN_MAC)) {
                return Seen.CANNOT_TELL;
            }
            if (!mac.startsWith(prefix)) {
                return Seen.NOTHING;
            }
            return Seen.found(path == null ? "value wifi mac " + mac : "file " + path + " has " + mac);
        });
    }

    static Seen x86Arch(String arch) {
        if (arch == null) {
            return Seen.CANNOT_TELL;
        }
        String a = lower(arch.trim());
        boolean x86 = a.startsWith("x86") || a.equals("i686") || a.equals("i386") || a.equals("amd64");
        return x86 ? Seen.found("value os.arch=" + arch.trim()) : Seen.NOTHING;
    }
}
