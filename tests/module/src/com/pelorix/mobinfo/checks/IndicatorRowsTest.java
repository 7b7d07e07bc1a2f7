package com.pelorix.mobinfo.checks;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;

class IndicatorRowsTest {
    @Test
    void theServersRowsAreTheTablesAsPrinted() throws IOException {
        String committed = Files.readString(Path.of(System.getProperty("quillmar.indicatorRows")),
                StandardCharsets.UTF_8);
        assertEquals(IndicatorRows.text(), committed,
                "tools/assess/indicator_rows.inc is stale: cmake --build build --target update-indicator-rows");
    }

    @Test
    void patternsMatchAsTheServerReadsThem() {
        assertTrue(IndicatorRows.matches("map *frida-agent*", "map /data/local/tmp/re.frida/FRIDA-agent-64.so"));
        assertTrue(IndicatorRows.matches("prop ro.hardware=*ttvm*", "prop ro.hardware=ttVM_x86"));
        assertTrue(IndicatorRows.matches("thread pool-frida*", "thread pool-frida"));
        assertFalse(IndicatorRows.matches("prop ro.kernel.qemu=1", "prop ro.kernel.qemu=10"));
        assertFalse(IndicatorRows.matches("file /sbin/su", "file /sbin/su2"));
    }

    @Test
    void everyWeakRowNamesItsKindAndAKindIsReadOneWay() {
        Map<String, Boolean> suspectedAlone = new HashMap<>();
        for (Object[] table : IndicatorRows.TABLES) {
            for (Indicator row : (Indicator[]) table[1]) {
                assertTrue(row.shows != null && !row.shows.isEmpty(), row.check);
                if (row.weakKind == null) {
                    continue;
                }
                assertFalse(row.weakKind.name.isEmpty(), row.shows);
                Boolean before = suspectedAlone.putIfAbsent(row.weakKind.name, row.weakKind.suspectedAlone);
                assertTrue(before == null || before == row.weakKind.suspectedAlone, row.weakKind.name);
            }
        }
    }
}
