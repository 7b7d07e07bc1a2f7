package com.pelorix.mobinfo.checks;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

class CheckPackagesTest {
    @Test
    void theModuleManifestQueriesEveryPackageTheChecksLookUp() throws IOException {
        String manifest = Files.readString(Path.of(System.getProperty("quillmar.moduleManifest")),
                StandardCharsets.UTF_8);
        Matcher queried = Pattern.compile("<package\\s+android:name=\"([^\"]+)\"\\s*/>").matcher(manifest);
        List<String> names = new ArrayList<>();
        while (queried.find()) {
            names.add(queried.group(1));
        }
        List<String> missing = new ArrayList<>(CheckPackages.all());
        missing.removeAll(names);
        assertEquals(List.of(), missing, "packages looked up but not in the manifest's <queries>");
        List<String> extra = new ArrayList<>(names);
        extra.removeAll(CheckPackages.all());
        assertEquals(List.of(), extra, "packages queried that no check looks up");
    }
}
