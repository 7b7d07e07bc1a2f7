package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.Indicators.installed;
import static com.pelorix.mobinfo.checks.Indicators.prop;
import static com.pelorix.mobinfo.checks.Indicators.propHas;
import static com.pelorix.mobinfo.checks.Indicators.setting;

import org.json.JSONObject;

/**
 * Debugging: USB or wireless debugging on, a debuggable app, a debugger attached through JDWP or
 * ptrace, and mock locations. A debuggable build (ro.debuggable) is the root table's custom-build
 * check: on it every app can be debugged, but none is by that alone.
 */
public final class DebugChecks {
    static final String ADB = "isOpenDebug";
    static final String DEBUGGABLE = "isDebugVersion";
    static final String DEBUGGER = "isDebugging";
    static final String TRACER = "isReadProcStatus";
    static final String MOCK_LOCATION = "isAllowMockLocation";

    /**
     * An installed fake-GPS app can fake this phone's location, which does not say that it does:
     * its user may run it for a game or another app.
     */
    static final WeakKind FAKE_GPS_APP = WeakKind.suspectedAlone("fake-GPS app");

    /** From Android 6 the mock location app is an app op; the old setting says nothing. */
    static final int MOCK_SETTING_LAST_SDK = 22;

    static final Indicator[] TABLE = {
        setting(ADB, "global", "adb_enabled", "1"),
        setting(ADB, "global", "adb_wifi_enabled", "1"),
        prop(ADB, "init.svc.adbd", "running"),
        propHas(ADB, "sys.usb.state", "adb"),

        new Indicator(DEBUGGABLE, "value app debuggable",
                s -> Seen.when(s.env.appDebuggable(), "value app debuggable")),

        new Indicator(DEBUGGER, "value debugger connected",
                s -> Seen.when(s.env.debuggerConnected(), "value debugger connected")),

        new Indicator(TRACER, "status TracerPid=*", s -> tracer(s.processFile("status", CheckEnv.READ_LIMIT))),

        new Indicator(MOCK_LOCATION, "setting mock_location=1", DebugChecks::mockSetting),
        new Indicator(MOCK_LOCATION, "value last location from a mock provider",
                s -> Seen.when(s.env.lastLocationMock(), "value last location from a mock provider")),
        installed(MOCK_LOCATION, "com.lexa.fakegps").weak(FAKE_GPS_APP),
        installed(MOCK_LOCATION, "com.incorporateapps.fakegps.fre").weak(FAKE_GPS_APP),
        installed(MOCK_LOCATION, "com.blogspot.newapphorizons.fakegps").weak(FAKE_GPS_APP),
        installed(MOCK_LOCATION, "com.theappninjas.gpsjoystick").weak(FAKE_GPS_APP),
        // GPS JoyStick as its store listing installs it.
        installed(MOCK_LOCATION, "com.theappninjas.fakegpsjoystick").weak(FAKE_GPS_APP),
        installed(MOCK_LOCATION, "com.rosteam.gpsemulator").weak(FAKE_GPS_APP),
    };

    /** Evidence of older releases that no longer counts: the build's flag, not the app's. */
    static final String[][] RETIRED = {
        {DEBUGGABLE, "prop ro.debuggable=1"},
    };

    private DebugChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }

    /** The "TracerPid:" line of /proc/self/status: a process traces this one when not 0. */
    static Seen tracer(String status) {
        if (status == null) {
            return Seen.CANNOT_TELL;
        }
        for (String line : status.split("\n")) {
            if (!line.startsWith("TracerPid:")) {
                continue;
            }
            String pid = line.substring("TracerPid:".length()).trim();
            try {
                return Integer.parseInt(pid) != 0 ? Seen.found("status TracerPid=" + pid) : Seen.NOTHING;
            } catch (NumberFormatException e) {
                return Seen.CANNOT_TELL;
            }
        }
        return Seen.CANNOT_TELL;
    }

    /** Settings.Secure "mock_location": "1" still counts where a build keeps it. */
    static Seen mockSetting(Sources s) {
        String value = s.env.setting("secure", "mock_location");
        if (value == null) {
            return Seen.CANNOT_TELL;
        }
        if (value.trim().equals("1")) {
            return Seen.found("setting mock_location=1");
        }
        return s.env.sdkInt() <= MOCK_SETTING_LAST_SDK ? Seen.NOTHING : Seen.CANNOT_TELL;
    }
}
