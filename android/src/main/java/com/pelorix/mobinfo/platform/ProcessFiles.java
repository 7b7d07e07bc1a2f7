package com.pelorix.mobinfo.platform;

import android.os.Process;
import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The calling process's own /proc entry, reached through its pid: on a phone the same folder as
 * /proc/self, and one a test device can give as a fixture.
 */
public final class ProcessFiles {
    private static final int MAX_THREADS = 1024;

    private ProcessFiles() {}

    public static String path(String name) {
        return "/proc/" + Process.myPid() + "/" + name;
    }

    public static String read(String name, int maxBytes) {
        return FileText.read(path(name), maxBytes);
    }

    /** The comm of each thread, in the order the folder lists them; null when unreadable. */
    public static String[] threadNames() {
        String task = path("task");
        String[] ids = new File(task).list();
        if (ids == null) {
            return null;
        }
        Arrays.sort(ids);
        List<String> names = new ArrayList<>();
        StringBuilder comm = new StringBuilder(task).append('/');
        int folder = comm.length();
        for (int i = 0; i < ids.length && i < MAX_THREADS; i++) {
            comm.setLength(folder);
            comm.append(ids[i]).append("/comm");
            // One reader of a call reads the names once: they need no sharing.
            String name = FileText.firstLineUnshared(comm.toString());
            if (name != null) {
                names.add(name);
            }
        }
        return names.toArray(new String[0]);
    }
}
