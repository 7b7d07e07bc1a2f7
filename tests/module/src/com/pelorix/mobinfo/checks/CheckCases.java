package com.pelorix.mobinfo.checks;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.params.provider.Arguments;

/** What every family's tests assert, over the fake environment. */
final class CheckCases {
    private CheckCases() {}

    /** A row: the check, the fake's answer (kind:key and value) and the evidence it must give. */
    static Arguments found(String check, String key, Object value, String evidence) {
        return Arguments.of(check, key, value, evidence);
    }

    static String state(JSONObject result, String name) {
        return result.optString(name, "<missing>");
    }

    static List<String> evidence(JSONObject result) {
        JSONArray array = result.optJSONArray("evidence");
        List<String> texts = new ArrayList<>();
        for (int i = 0; array != null && i < array.length(); i++) {
            texts.add(array.optString(i));
        }
        return texts;
    }

    /** The names in order, then "evidence", and nothing else. */
    static void assertShape(JSONObject result, String... names) {
        List<String> keys = new ArrayList<>();
        result.keys().forEachRemaining(keys::add);
        List<String> expected = new ArrayList<>(List.of(names));
        expected.add("evidence");
        assertEquals(expected, keys);
    }

    /**
     * On a clean phone the one answer makes its check "1" with the evidence, and leaves the other
     * checks "0"; on a device where nothing but the app's own name, uid and files dir can be read it still
     * does: a row reads only its own source.
     */
    static void assertFoundAlone(Function<CheckEnv, JSONObject> run, String[] names,
            String check, String key, Object value, String evidence) {
        String expected = check + ": " + evidence;
        assertTrue(IndicatorRows.rowsOf(check).stream().anyMatch(row -> IndicatorRows.matches(row.shows, evidence)),
                "no row's pattern matches " + expected + ": the server could not weigh it");
        JSONObject clean = run.apply(FakeEnv.clean().with(key, value));
        assertShape(clean, names);
        for (String name : names) {
            assertEquals(name.equals(check) ? "1" : "0", state(clean, name), name + " " + clean);
        }
        assertEquals(List.of(expected), evidence(clean), clean.toString());

        JSONObject alone = run.apply(FakeEnv.unreadable()
                .with("packageName:", FakeEnv.PACKAGE, "uid:", FakeEnv.UID, "filesDir:", FakeEnv.FILES_DIR)
                .with(key, value));
        assertEquals("1", state(alone, check), alone.toString());
        assertTrue(evidence(alone).contains(expected), alone.toString());
    }

    /** Clean: every check "0" and no evidence; unreadable or throwing readers: every check "-1". */
    static void assertCleanAndBlind(Function<CheckEnv, JSONObject> run, String... names) {
        JSONObject clean = run.apply(FakeEnv.clean());
        assertShape(clean, names);
        for (String name : names) {
            assertEquals("0", state(clean, name), name + " " + clean);
        }
        assertEquals(List.of(), evidence(clean), clean.toString());
        for (FakeEnv blind : new FakeEnv[] {FakeEnv.unreadable(), FakeEnv.throwing()}) {
            JSONObject result = run.apply(blind);
            assertShape(result, names);
            for (String name : names) {
                assertEquals("-1", state(result, name), name + " " + result);
            }
            assertEquals(List.of(), evidence(result), result.toString());
        }
    }
}
