package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.CheckCases.found;
import static com.pelorix.mobinfo.checks.CheckCases.state;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.List;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class StoredSerialChecksTest {
    static final String[] NAMES = {"pelorix", "tencent", "system", "pelorixFile", "tencentFile", "systemFile"};
    static final String FOLDER = "/data/user/0/com.pelorix.demo/files/com.pelorix.mobinfo/serial/";
    static final String SERIAL = "3f2a9c4e-7b1d-4e8a-9c0f-5d6e7f8a9b0c";

    static JSONObject run(CheckEnv env) {
        return StoredSerialChecks.run(env, NAMES);
    }

    static Stream<Arguments> indicators() {
        return Stream.of(NAMES).map(name ->
                found(name, "file:" + FOLDER + name, SERIAL + "\n", "file " + FOLDER + name));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("indicators")
    void eachStoredSerialIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(StoredSerialChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(StoredSerialChecksTest::run, NAMES);
    }

    static Stream<Arguments> contents() {
        return Stream.of(
                Arguments.of("a UUID", SERIAL, "1"),
                Arguments.of("a UUID and a newline", SERIAL + "\n", "1"),
                Arguments.of("empty", "", "0"),
                Arguments.of("blank", " \n", "0"),
                Arguments.of("not a serial", "{\"imei\":\"867530902113456\"}", "0"),
                Arguments.of("too long", "a".repeat(65), "0"),
                Arguments.of("denied to a stat", FakeEnv.DENIED, "-1"),
                Arguments.of("present but its read fails", FakeEnv.UNOPENABLE, "-1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("contents")
    void onlyAWellFormedSerialCounts(String name, Object content, String expected) {
        JSONObject result = run(FakeEnv.clean().with("file:" + FOLDER + "pelorix", content));
        assertEquals(expected, state(result, "pelorix"));
    }

    @Test
    void theSerialItselfStaysOutOfTheResult() {
        JSONObject result = run(FakeEnv.clean().with("file:" + FOLDER + "pelorixFile", SERIAL));
        assertFalse(result.toString().contains(SERIAL), result.toString());
    }

    @Test
    void onlyTheComponentsOwnFolderIsRead() {
        // Another vendor's files in the same sandbox, or the shared storage, are not looked at.
        FakeEnv env = FakeEnv.clean().with(
                "file:/data/user/0/com.pelorix.demo/files/tencent", SERIAL,
                "file:/data/user/0/com.pelorix.demo/shared_prefs/tencent.xml", SERIAL,
                "file:/sdcard/tencentFile", SERIAL,
                "filesDir:", "/data/user/0/com.pelorix.demo/files/");
        JSONObject result = run(env);
        for (String name : NAMES) {
            assertEquals("0", state(result, name), name);
        }
        assertEquals(List.of(), CheckCases.evidence(result));
    }

    @Test
    void namesWithoutAStoreCannotBeLookedUp() {
        JSONObject result = StoredSerialChecks.run(FakeEnv.clean(), "../../shared_prefs/x", "pelorix");
        assertEquals("-1", state(result, "../../shared_prefs/x"));
        assertEquals("0", state(result, "pelorix"));
    }
}
