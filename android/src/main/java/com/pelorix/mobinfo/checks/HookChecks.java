package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.file;
import static com.pelorix.mobinfo.checks.Indicators.frame;
import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.loadable;
import static com.pelorix.mobinfo.checks.Indicators.mapped;
import static com.pelorix.mobinfo.checks.Indicators.thread;

import org.json.JSONObject;

/**
 * Hook frameworks in the app's process or on the device: Xposed and the frameworks that keep its
 * API (EdXposed, LSPosed, TaiChi...), Cydia Substrate and Frida.
 */
public final class HookChecks {
    static final String XPOSED = "isHaveXposed";
    static final String SUBSTRATE = "isHaveSubstrate";
    static final String FRIDA = "isHaveFrida";
    /** An app that embeds GLib has these threads on every phone; its makers know it. */
    static final WeakKind GLIB_THREADS = WeakKind.suspectedAlone("GLib threads");

    static final Indicator[] TABLE = {
        // The Xposed API, which its successors keep so that modules run unchanged.
        loadable(XPOSED, "de.robv.android.xposed.XposedBridge"),
        loadable(XPOSED, "de.robv.android.xposed.XposedHelpers"),
        frame(XPOSED, "de.robv.android.xposed."),
        frame(XPOSED, "org.lsposed.lspd."),
        frame(XPOSED, "com.elderdrivers.riru.edxp."),
        mapped(XPOSED, "XposedBridge.jar"),
        mapped(XPOSED, "libxposed_art.so"),
        mapped(XPOSED, "liblspd.so"),
        mapped(XPOSED, "libriru_edxp"),
        // Riru maps each module as libriru_<module>.so; LSPosed's Riru flavour is "lsposed".
        mapped(XPOSED, "libriru_lsposed"),
        mapped(XPOSED, "edxposed"),
        // LSPosed loaded by Zygisk leaves only its JIT cache's memfd in the maps.
        mapped(XPOSED, "memfd:jit-cache-zygisk_lsposed"),
        file(XPOSED, "/system/framework/XposedBridge.jar"),
        file(XPOSED, "/system/lib/libxposed_art.so"),
        file(XPOSED, "/system/lib64/libxposed_art.so"),
        file(XPOSED, "/system/xposed.prop"),
        installed(XPOSED, "de.robv.android.xposed.installer"),
        installed(XPOSED, "org.meowcat.edxposed.manager"),
        installed(XPOSED, "com.solohsu.android.edxp.manager"),
        installed(XPOSED, "org.lsposed.manager"),
        installed(XPOSED, "io.github.lsposed.manager"),
        installed(XPOSED, "me.weishu.exp"),
        installed(XPOSED, "io.va.exposed"),
        installed(XPOSED, "top.canyie.dreamland.manager"),

        loadable(SUBSTRATE, "com.saurik.substrate.MS"),
        frame(SUBSTRATE, "com.saurik.substrate."),
        mapped(SUBSTRATE, "libsubstrate.so"),
        mapped(SUBSTRATE, "libsubstrate-dvm.so"),
        file(SUBSTRATE, "/system/lib/libsubstrate.so"),
        file(SUBSTRATE, "/system/lib/libsubstrate-dvm.so"),
        installed(SUBSTRATE, "com.saurik.substrate"),

        // The agent injected by frida-server, or the gadget built into the app, and the GLib
        // and JavaScript threads they start.
        mapped(FRIDA, "frida-agent"),
        mapped(FRIDA, "frida-gadget"),
        mapped(FRIDA, "libfrida"),
        mapped(FRIDA, "frida-"),
        thread(FRIDA, "gum-js-loop"),
        // GLib's threads, which apps built on GLib start too.
        thread(FRIDA, "gmain").weak(GLIB_THREADS),
        thread(FRIDA, "gdbus").weak(GLIB_THREADS),
        thread(FRIDA, "pool-frida*"),
        thread(FRIDA, "frida*"),
        file(FRIDA, "/data/local/tmp/frida-server"),
        file(FRIDA, "/data/local/tmp/re.frida.server"),
        file(FRIDA, "/system/bin/frida-server"),
        file(FRIDA, "/system/xbin/frida-server"),
        listening(FRIDA, 27042),
    };

    private HookChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }

    /**
     * A TCP socket listens on the port, by the process's view of its network namespace
     * (/proc/self/net/tcp and tcp6, what /proc/net links to).
     */
    static Indicator listening(String check, int port) {
        return new Indicator(check, "port " + port, s -> {
            Seen seen = Seen.CANNOT_TELL;
            for (String name : new String[] {"net/tcp", "net/tcp6"}) {
                String table = s.processFile(name, CheckEnv.READ_LIMIT);
                if (table == null) {
                    continue;
                }
                if (listensOn(table, port)) {
                    return Seen.found("port " + port);
                }
                seen = Seen.NOTHING;
            }
            return seen;
        });
    }

    /** Rows "sl local_address rem_address st ...": local port in hex, state 0A is LISTEN. */
    static boolean listensOn(String table, int port) {
        for (String line : table.split("\n")) {
            String[] fields = Indicators.columns(line, 4);
            if (fields == null || !"0A".equals(fields[3])) {
                continue;
            }
            int colon = fields[1].lastIndexOf(':');
            if (colon < 0) {
                continue;
            }
            try {
                if (Integer.parseInt(fields[1].substring(colon + 1), 16) == port) {
                    return true;
                }
            } catch (NumberFormatException e) {
                // Not a data row.
            }
        }
        return false;
    }
}
