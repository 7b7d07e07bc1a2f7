package com.pelorix.mobinfo.checks;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The walker on its own, over rows that answer whatever a case needs. */
class CheckRunTest {
    static Indicator row(String check, Probe probe) {
        return new Indicator(check, "value x", probe);
    }

    static final Probe FOUND = s -> Seen.found("value x");
    static final Probe ABSENT = s -> Seen.NOTHING;
    static final Probe UNKNOWN = s -> Seen.CANNOT_TELL;

    static Stream<Arguments> combinations() {
        return Stream.of(
                Arguments.of("found beats absent and unknown", new Probe[] {UNKNOWN, ABSENT, FOUND}, "1"),
                Arguments.of("absent beats unknown", new Probe[] {UNKNOWN, ABSENT, UNKNOWN}, "0"),
                Arguments.of("only unknown", new Probe[] {UNKNOWN, UNKNOWN}, "-1"),
                Arguments.of("a probe giving null", new Probe[] {s -> null}, "-1"),
                Arguments.of("a probe throwing", new Probe[] {s -> {
                    throw new IllegalStateException("x");
                }, ABSENT}, "0"),
                Arguments.of("a class missing at run time", new Probe[] {s -> {
                    throw new NoClassDefFoundError("android/os/Build");
                }}, "-1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("combinations")
    void rowsCombineIntoOneState(String name, Probe[] probes, String expected) {
        Indicator[] table = new Indicator[probes.length];
        for (int i = 0; i < probes.length; i++) {
            table[i] = row("c", probes[i]);
        }
        assertEquals(expected, CheckRun.run(table, FakeEnv.clean(), "c").optString("c"));
    }

    @Test
    void namesComeInTheOrderPassedAndUnknownNamesCannotLook() {
        Indicator[] table = {row("a", FOUND), row("b", ABSENT)};
        JSONObject result = CheckRun.run(table, FakeEnv.clean(), "b", "zz", "a", null, "b");
        CheckCases.assertShape(result, "b", "zz", "a");
        assertEquals("-1", result.optString("zz"));
        assertEquals(List.of("a: value x"), CheckCases.evidence(result));
    }

    @Test
    void noNamesGiveOnlyAnEmptyEvidence() {
        Indicator[] table = {row("a", FOUND)};
        assertEquals("{\"evidence\":[]}", CheckRun.run(table, FakeEnv.clean(), (String[]) null).toString());
        assertEquals("{\"evidence\":[]}", CheckRun.run(table, FakeEnv.clean()).toString());
    }

    @Test
    void theSameFindingIsListedOnce() {
        Indicator[] table = {row("a", FOUND), row("a", FOUND)};
        assertEquals(List.of("a: value x"), CheckCases.evidence(CheckRun.run(table, FakeEnv.clean(), "a")));
    }

    static Stream<Arguments> longTexts() {
        String pad = "x".repeat(110);
        return Stream.of(
                Arguments.of("short", "abc", "abc"),
                Arguments.of("exactly 120", "y".repeat(120), "y".repeat(120)),
                Arguments.of("121", "y".repeat(121), "y".repeat(120)),
                Arguments.of("a surrogate pair across the cut", pad + "123456789\uD83D\uDE00z",
                        pad + "123456789"),
                Arguments.of("a surrogate pair before the cut", pad + "12345678\uD83D\uDE00z",
                        pad + "12345678\uD83D\uDE00"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("longTexts")
    void evidenceTextsAreCutToTheLimitOnACharacter(String name, String text, String expected) {
        assertEquals(expected, CheckRun.cut(text));
    }

    @Test
    void twoLongTextsAlikeInTheirFirst120CharsAreListedOnce() {
        String stem = "v".repeat(130);
        Indicator[] table = {row("a", s -> Seen.found(stem + "1")), row("a", s -> Seen.found(stem + "2"))};
        assertEquals(1, CheckCases.evidence(CheckRun.run(table, FakeEnv.clean(), "a")).size());
    }

    @Test
    void aFileIsReadOnceForAllItsRows() {
        int[] reads = {0};
        FakeEnv env = new FakeEnv(FakeEnv.Mode.CLEAN) {
            @Override
            public String processFile(String name, int maxBytes) {
                reads[0]++;
                return super.processFile(name, maxBytes);
            }
        };
        HookChecks.run(env, HookChecksTest.NAMES);
        assertEquals(3, reads[0], "maps, net/tcp and net/tcp6, once each");
    }
}
