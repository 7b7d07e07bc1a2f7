package com.pelorix.mobinfo.checks;

import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.Map;
import java.util.Set;

/**
 * The environment for one run of a check table: the same file is read once however many rows
 * look into it.
 */
final class Sources {
    final CheckEnv env;
    private final Map<String, String> files = new HashMap<>();
    private final Map<String, CheckEnv.FileState> states = new HashMap<>();
    private final Map<String, String> processFiles = new HashMap<>();
    private final Map<String, String> lowered = new HashMap<>();
    private Mapped mapped;
    private String[] threads;
    private boolean threadsRead;

    Sources(CheckEnv env) {
        this.env = env;
    }

    String file(String path) {
        if (!files.containsKey(path)) {
            files.put(path, env.readFile(path, CheckEnv.READ_LIMIT));
        }
        return files.get(path);
    }

    /** A path's state, asked once however many rows stat it. */
    CheckEnv.FileState fileState(String path) {
        CheckEnv.FileState state = states.get(path);
        if (state == null) {
            state = env.fileState(path);
            states.put(path, state);
        }
        return state;
    }

    String processFile(String name, int maxBytes) {
        if (!processFiles.containsKey(name)) {
            processFiles.put(name, env.processFile(name, maxBytes));
        }
        return processFiles.get(name);
    }

    /** The file in lower case, made once: many rows search the same large text. */
    String lowerFile(String path) {
        return lowered(path, file(path));
    }

    private String lowered(String key, String text) {
        if (text == null) {
            return null;
        }
        String low = lowered.get(key);
        if (low == null) {
            low = Indicators.lower(text);
            lowered.put(key, low);
        }
        return low;
    }

    /**
     * The distinct paths of the process's maps, one a line, or null: a library takes several
     * mappings, so this is a small part of the maps for the many rows that search it.
     */
    String mappedPaths() {
        return mapped().paths;
    }

    String lowerMappedPaths() {
        return mapped().lowerPaths;
    }

    /** A large app's maps run to thousands of lines: the tables of a call share one pass. */
    private Mapped mapped() {
        if (mapped == null) {
            mapped = env.perCall("maps.paths",
                    () -> new Mapped(processFile("maps", Indicators.MAPS_LIMIT)));
        }
        return mapped;
    }

    private static final class Mapped {
        final String paths;
        final String lowerPaths;

        Mapped(String maps) {
            paths = maps != null ? String.join("\n", distinctPaths(maps)) : null;
            lowerPaths = paths != null ? Indicators.lower(paths) : null;
        }
    }

    /** Lines "start-end perms offset dev inode path": the path column, from the sixth field on. */
    static Set<String> distinctPaths(String maps) {
        Set<String> paths = new LinkedHashSet<>();
        int start = 0;
        while (start < maps.length()) {
            int end = maps.indexOf('\n', start);
            if (end < 0) {
                end = maps.length();
            }
            String path = pathColumn(maps, start, end);
            if (path != null) {
                paths.add(path);
            }
            start = end + 1;
        }
        return paths;
    }

    private static String pathColumn(String maps, int start, int end) {
        int at = start;
        for (int field = 0; field < 5; field++) {
            while (at < end && maps.charAt(at) == ' ') {
                at++;
            }
            while (at < end && maps.charAt(at) != ' ') {
                at++;
            }
        }
        while (at < end && (maps.charAt(at) == ' ' || maps.charAt(at) == '\t')) {
            at++;
        }
        String path = maps.substring(at, end).trim();
        return path.isEmpty() ? null : path;
    }

    String[] threadNames() {
        if (!threadsRead) {
            threadsRead = true;
            threads = env.threadNames();
        }
        return threads;
    }
}
