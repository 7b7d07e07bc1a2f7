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

class HookedValueChecksTest {
    static final String[] NAMES = {"xposedApp", "xposedImei", "xposedSerial", "xposedSsid", "xposedMac",
        "xposedAddress", "xposedAndroidId", "xposedImsi", "xposedLatitude", "xposedLongitude"};

    static JSONObject run(CheckEnv env) {
        return HookedValueChecks.run(env, NAMES);
    }

    /** A method the fake reports as native, as "Class.method(Type,Type)". */
    static Arguments hooked(String check, String signature) {
        String name = signature.substring(0, signature.indexOf('('));
        return found(check, "native:" + signature, true, "method " + name + " native");
    }

    static Stream<Arguments> indicators() {
        String tm = "android.telephony.TelephonyManager.";
        return Stream.of(
                found("xposedApp", "stack:", HookChecksTest.stackWith(
                        "de.robv.android.xposed.XposedBridge", "handleHookedMethod"),
                        "frame de.robv.android.xposed.XposedBridge.handleHookedMethod"),
                found("xposedApp", "stack:", HookChecksTest.stackWith("org.lsposed.lspd.impl.LSPosedBridge", "hook"),
                        "frame org.lsposed.lspd.impl.LSPosedBridge.hook"),
                found("xposedApp", "stack:", HookChecksTest.stackWith("com.elderdrivers.riru.edxp.Hooker", "call"),
                        "frame com.elderdrivers.riru.edxp.Hooker.call"),
                found("xposedApp", "stack:", HookChecksTest.stackWith("com.saurik.substrate.MS$2", "invoked"),
                        "frame com.saurik.substrate.MS$2.invoked"),
                hooked("xposedApp", "android.content.ContextWrapper.getPackageName()"),
                hooked("xposedApp", "android.content.ContextWrapper.getApplicationInfo()"),
                hooked("xposedApp", "android.content.ContextWrapper.getPackageManager()"),
                hooked("xposedImei", tm + "getDeviceId()"),
                hooked("xposedImei", tm + "getDeviceId(int)"),
                hooked("xposedImei", tm + "getImei()"),
                hooked("xposedImei", tm + "getImei(int)"),
                hooked("xposedImei", tm + "getMeid()"),
                hooked("xposedSerial", "android.os.Build.getSerial()"),
                hooked("xposedSsid", "android.net.wifi.WifiInfo.getSSID()"),
                hooked("xposedSsid", "android.net.wifi.WifiManager.getConnectionInfo()"),
                hooked("xposedMac", "android.net.wifi.WifiInfo.getMacAddress()"),
                hooked("xposedMac", "java.net.NetworkInterface.getHardwareAddress()"),
                hooked("xposedAddress", "android.net.wifi.WifiInfo.getIpAddress()"),
                hooked("xposedAddress", "java.net.NetworkInterface.getInetAddresses()"),
                hooked("xposedAddress", "android.bluetooth.BluetoothAdapter.getAddress()"),
                hooked("xposedAndroidId",
                        "android.provider.Settings$Secure.getString(android.content.ContentResolver,java.lang.String)"),
                hooked("xposedImsi", tm + "getSubscriberId()"),
                hooked("xposedLatitude", "android.location.Location.getLatitude()"),
                hooked("xposedLongitude", "android.location.Location.getLongitude()"));
    }

    @ParameterizedTest(name = "{0}: {3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(HookedValueChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(HookedValueChecksTest::run, NAMES);
    }

    @Test
    void aHookedLocationManagerCountsForBothCoordinates() {
        JSONObject result = run(FakeEnv.clean().with(
                "native:android.location.LocationManager.getLastKnownLocation(java.lang.String)", true));
        assertEquals("1", state(result, "xposedLatitude"));
        assertEquals("1", state(result, "xposedLongitude"));
        assertEquals("0", state(result, "xposedImei"));
        assertEquals(2, CheckCases.evidence(result).size(), result.toString());
    }

    @Test
    void aValueWhoseMethodsCannotBeFoundIsUnknownNotClean() {
        // An old release without getImei: the other IMEI methods still decide.
        FakeEnv env = FakeEnv.unreadable().with("native:android.telephony.TelephonyManager.getDeviceId()", false);
        JSONObject result = run(env);
        assertEquals("0", state(result, "xposedImei"));
        assertEquals("-1", state(result, "xposedSerial"));
    }
}
