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

class DebugChecksTest {
    static final String[] NAMES = {"isOpenDebug", "isDebugVersion", "isDebugging", "isReadProcStatus",
        "isAllowMockLocation"};

    static JSONObject run(CheckEnv env) {
        return DebugChecks.run(env, NAMES);
    }

    static String status(String tracer) {
        return FakeEnv.CLEAN_STATUS.replace("TracerPid:\t0", "TracerPid:\t" + tracer);
    }

    static Stream<Arguments> indicators() {
        return Stream.of(
                found("isOpenDebug", "setting:global/adb_enabled", "1", "setting adb_enabled=1"),
                found("isOpenDebug", "setting:global/adb_wifi_enabled", "1", "setting adb_wifi_enabled=1"),
                found("isOpenDebug", "prop:init.svc.adbd", "running", "prop init.svc.adbd=running"),
                found("isOpenDebug", "prop:sys.usb.state", "mtp,adb", "prop sys.usb.state=mtp,adb"),
                found("isDebugVersion", "debuggable:", true, "value app debuggable"),
                found("isDebugging", "debugger:", true, "value debugger connected"),
                found("isReadProcStatus", "proc:status", status("3120"), "status TracerPid=3120"),
                found("isAllowMockLocation", "setting:secure/mock_location", "1", "setting mock_location=1"),
                found("isAllowMockLocation", "mockLocation:", true, "value last location from a mock provider"),
                found("isAllowMockLocation", "package:com.lexa.fakegps", true, "package com.lexa.fakegps"),
                found("isAllowMockLocation", "package:com.incorporateapps.fakegps.fre", true,
                        "package com.incorporateapps.fakegps.fre"),
                found("isAllowMockLocation", "package:com.blogspot.newapphorizons.fakegps", true,
                        "package com.blogspot.newapphorizons.fakegps"),
                found("isAllowMockLocation", "package:com.theappninjas.gpsjoystick", true,
                        "package com.theappninjas.gpsjoystick"),
                found("isAllowMockLocation", "package:com.theappninjas.fakegpsjoystick", true,
                        "package com.theappninjas.fakegpsjoystick"),
                found("isAllowMockLocation", "package:com.rosteam.gpsemulator", true,
                        "package com.rosteam.gpsemulator"));
    }

    @ParameterizedTest(name = "{0}: {3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(DebugChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(DebugChecksTest::run, NAMES);
    }

    @Test
    void aDebuggableBuildIsNotADebuggedApp() {
        JSONObject result = run(FakeEnv.clean().with("prop:ro.debuggable", "1"));
        assertEquals("0", CheckCases.state(result, "isDebugVersion"), result.toString());
    }

    static Stream<Arguments> statusFiles() {
        return Stream.of(
                Arguments.of("not traced", FakeEnv.CLEAN_STATUS, Seen.ABSENT),
                Arguments.of("traced", status("77"), Seen.FOUND),
                Arguments.of("spaces instead of a tab", "Name: x\nTracerPid:    77\n", Seen.FOUND),
                Arguments.of("no TracerPid line", "Name:\tx\nPid:\t4\n", Seen.UNKNOWN),
                Arguments.of("TracerPid not a number", "TracerPid:\t?\n", Seen.UNKNOWN),
                Arguments.of("cut off after the key", "Name:\tx\nTracerPid:", Seen.UNKNOWN),
                Arguments.of("empty", "", Seen.UNKNOWN));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("statusFiles")
    void tracerPidIsReadFromTheStatusFile(String name, String status, int expected) {
        assertEquals(expected, DebugChecks.tracer(status).state);
    }

    @Test
    void theOldMockLocationSettingOnlyCountsWhenSet() {
        FakeEnv modern = FakeEnv.unreadable().with("setting:secure/mock_location", "0", "sdk:", 28);
        assertEquals("-1", state(run(modern), "isAllowMockLocation"));
        FakeEnv old = FakeEnv.unreadable().with("setting:secure/mock_location", "0", "sdk:", 22);
        assertEquals("0", state(run(old), "isAllowMockLocation"));
        FakeEnv kept = FakeEnv.unreadable().with("setting:secure/mock_location", "1", "sdk:", 35);
        assertEquals("1", state(run(kept), "isAllowMockLocation"));
    }
}
