package com.pelorix.mobinfo.checks;

import java.util.HashMap;
import java.util.Map;

/**
 * The environment for one run of a check table: the same file is read once however many rows
 * look into it.
 */
final class Sources {
    final CheckEnv env;
    private final Map<String, String> files = new HashMap<>();
    private final Map<String, String> processFiles = new HashMap<>();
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

    String processFile(String name, int maxBytes) {
        if (!processFiles.containsKey(name)) {
            processFiles.put(name, env.processFile(name, maxBytes));
        }
        return processFiles.get(name);
    }

    String[] threadNames() {
        if (!threadsRead) {
            threadsRead = true;
            threads = env.threadNames();
        }
        return threads;
    }
}
