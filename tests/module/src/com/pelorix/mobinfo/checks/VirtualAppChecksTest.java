package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.CheckCases.found;
import static com.pelorix.mobinfo.checks.CheckCases.state;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class VirtualAppChecksTest {
    static final String[] NAMES = {"checkByPrivateFilePath", "checkByMultiApkPackageName",
        "checkByHasSameUid"};

    static JSONObject run(CheckEnv env) {
        return VirtualAppChecks.run(env, NAMES);
    }

    static Stream<Arguments> indicators() {
        List<Arguments> rows = new ArrayList<>();
        rows.add(found("checkByPrivateFilePath", "filesDir:", "/data/user/0/com.pelorix.demo/cache",
                "value files dir /data/user/0/com.pelorix.demo/cache"));
        rows.add(found("checkByPrivateFilePath", "filesDir:", "/storage/emulated/0/Android/data/com.pelorix.demo/files",
                "value files dir /storage/emulated/0/Android/data/com.pelorix.demo/files"));
        rows.add(found("checkByMultiApkPackageName", "proc:cmdline", "com.lody.virtual:p0\0",
                "value process com.lody.virtual:p0"));
        for (String host : VirtualAppChecks.HOSTS) {
            rows.add(found("checkByMultiApkPackageName", "package:" + host, true, "package " + host));
            String apk = "/data/app/~~k3J9==/" + host + "-Zm9v==/base.apk";
            rows.add(found("checkByMultiApkPackageName", "proc:maps",
                    FakeEnv.CLEAN_MAPS + "7d10000000-7d10100000 r--p 00000000 fd:24 88 " + apk + "\n",
                    "map " + apk));
        }
        rows.add(found("checkByHasSameUid", "packagesForUid:10123",
                new String[] {"com.pelorix.demo", "com.pelorix.other"},
                "value uid 10123 shared with com.pelorix.other"));
        rows.add(found("checkByHasSameUid", "packagesForUid:10123", new String[] {"com.lody.virtual"},
                "value uid 10123 of com.lody.virtual"));
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}: {3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(VirtualAppChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(VirtualAppChecksTest::run, NAMES);
    }

    static Stream<Arguments> filesDirs() {
        return Stream.of(
                Arguments.of("/data/user/0/com.pelorix.demo/files", "0", "0"),
                Arguments.of("/data/data/com.pelorix.demo/files", "0", "0"),
                Arguments.of("/data/user/10/com.pelorix.demo/files/", "0", "0"),
                Arguments.of("/mnt/expand/6d2c7e8f-1b4a-4c4e-9d0e-3f1a2b3c4d5e/user/0/com.pelorix.demo/files",
                        "0", "0"),
                // createDeviceProtectedStorageContext(): internal and adopted storage.
                Arguments.of("/data/user_de/0/com.pelorix.demo/files", "0", "0"),
                Arguments.of("/mnt/expand/6d2c7e8f-1b4a-4c4e-9d0e-3f1a2b3c4d5e/user_de/10/com.pelorix.demo/files",
                        "0", "0"),
                Arguments.of("/data/user_de/0/com.lbe.parallel.intl/parallel_intl/0/com.pelorix.demo/files",
                        "1", "1"),
                Arguments.of("/data/user/0/com.lbe.parallel.intl/parallel_intl/0/com.pelorix.demo/files",
                        "1", "1"),
                Arguments.of("/data/data/com.lody.virtual/virtual/data/user/0/com.pelorix.demo/files", "1", "1"),
                Arguments.of("/data/user/0/com.pelorix.demox/files", "1", "1"),
                Arguments.of("/data/user/0/com.pelorix.demo/files/../../x/files", "1", "0"),
                Arguments.of("/sdcard/com.pelorix.demo/files", "1", "-1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("filesDirs")
    void theFilesDirMustBeTheAppsOwn(String dir, String notOwn, String ownedByAnother) {
        JSONObject result = run(FakeEnv.unreadable().with("filesDir:", dir, "packageName:", "com.pelorix.demo"));
        assertEquals(notOwn, state(result, "checkByPrivateFilePath"), result.toString());
        assertEquals(ownedByAnother, state(result, "checkByMultiApkPackageName"), result.toString());
    }

    static Stream<Arguments> processNames() {
        return Stream.of(
                Arguments.of("the app's", "com.pelorix.demo\0", "0"),
                Arguments.of("the app's own second process", "com.pelorix.demo:remote\0", "0"),
                Arguments.of("without the NUL", "com.pelorix.demo", "0"),
                Arguments.of("a host's process", "com.excelliance.dualaid:lbcore\0", "1"),
                Arguments.of("a longer name", "com.pelorix.demo.extra\0", "1"),
                Arguments.of("empty name", "\0", "-1"),
                Arguments.of("empty file", "", "-1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("processNames")
    void theProcessMustBeTheApps(String name, String cmdline, String expected) {
        JSONObject result = run(FakeEnv.unreadable().with("proc:cmdline", cmdline, "packageName:", "com.pelorix.demo"));
        assertEquals(expected, state(result, "checkByMultiApkPackageName"), result.toString());
    }

    static Stream<Arguments> uids() {
        return Stream.of(
                Arguments.of(10123, Seen.ABSENT),
                Arguments.of(10_10123, Seen.ABSENT),
                Arguments.of(95_10123, Seen.FOUND),
                Arguments.of(128_10123, Seen.FOUND),
                Arguments.of(999_10123, Seen.FOUND),
                Arguments.of(-1, Seen.UNKNOWN));
    }

    @ParameterizedTest(name = "uid {0}")
    @MethodSource("uids")
    void cloneUsersAreFoundByTheUid(int uid, int expected) {
        Seen seen = VirtualAppChecks.cloneUser(new Sources(FakeEnv.unreadable().with("uid:", uid)));
        assertEquals(expected, seen.state);
        if (expected == Seen.FOUND) {
            assertEquals("value user " + uid / 100000, seen.what);
        }
    }

    @Test
    void aUidWithNoPackagesTellsNothing() {
        FakeEnv env = FakeEnv.unreadable().with("uid:", 10123, "packageName:", "com.pelorix.demo",
                "packagesForUid:10123", new String[0]);
        assertEquals(Seen.UNKNOWN, VirtualAppChecks.uidNotOwn(new Sources(env)).state);
    }
}
