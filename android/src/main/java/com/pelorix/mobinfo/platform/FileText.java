package com.pelorix.mobinfo.platform;

import com.pelorix.mobinfo.checks.StrictModePenalty;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * Small files read whole, as text. Only regular files are opened: a FIFO or a device node at a
 * path would block the read or never end.
 */
public final class FileText {
    /** What a stat of the path says: absent, there, or the stat itself was refused. */
    public enum State { ABSENT, PRESENT, REFUSED }

    private static final String PROC = "/proc/";
    private static final int FIRST_LINE_LIMIT = 4096;

    private FileText() {}

    public static State state(String path) {
        try {
            Files.readAttributes(Paths.get(path), BasicFileAttributes.class);
            return State.PRESENT;
        } catch (NoSuchFileException e) {
            return State.ABSENT;
        } catch (AccessDeniedException e) {
            return State.REFUSED;
        } catch (FileSystemException e) {
            // ENOTDIR: a file stands where a folder of the path should be.
            return "Not a directory".equals(e.getReason()) ? State.ABSENT : State.REFUSED;
        } catch (IOException e) {
            return State.REFUSED;
        } catch (RuntimeException e) {
            StrictModePenalty.passOn(e);
            return State.REFUSED;
        }
    }

    /**
     * At most maxBytes of a regular file, malformed UTF-8 replaced; null when unreadable. A file
     * under /proc is read once per library call (several checks read the process's maps and
     * mounts, and /proc/cpuinfo).
     */
    public static String read(String path, int maxBytes) {
        if (path != null && path.startsWith(PROC)) {
            return CallScope.sharedInProcess(maxBytes + " " + path, () -> readNow(path, maxBytes));
        }
        return readNow(path, maxBytes);
    }

    private static String readNow(String path, int maxBytes) {
        try {
            BasicFileAttributes attributes =
                    Files.readAttributes(Paths.get(path), BasicFileAttributes.class);
            if (!attributes.isRegularFile()) {
                return null;
            }
            try (InputStream in = new FileInputStream(path)) {
                // Most files here are a few hundred bytes; /proc reports no size to start from,
                // and a file's size, one byte more, lets the read see its end without growing.
                long size = attributes.size();
                int start = size > 0 && size < 8 * 1024 ? (int) size + 1 : 8 * 1024;
                byte[] buffer = new byte[Math.min(Math.max(maxBytes, 0), start)];
                int length = 0;
                while (length < maxBytes) {
                    if (length == buffer.length) {
                        byte[] grown = new byte[Math.min(buffer.length * 2, maxBytes)];
                        System.arraycopy(buffer, 0, grown, 0, length);
                        buffer = grown;
                    }
                    int n = in.read(buffer, length, buffer.length - length);
                    if (n < 0) {
                        break;
                    }
                    length += n;
                }
                return new String(buffer, 0, length, StandardCharsets.UTF_8);
            }
        } catch (IOException e) {
            return null;
        } catch (RuntimeException e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    /** The first line of a file without its line end, or null. */
    public static String firstLine(String path) {
        return firstLineOf(read(path, FIRST_LINE_LIMIT));
    }

    /** The same, read now even under /proc within a library call. */
    static String firstLineUnshared(String path) {
        return firstLineOf(readNow(path, FIRST_LINE_LIMIT));
    }

    private static String firstLineOf(String text) {
        if (text == null) {
            return null;
        }
        int end = text.indexOf('\n');
        return (end < 0 ? text : text.substring(0, end)).trim();
    }

    /** The value of the first "name: value" line of a text such as /proc/cpuinfo, or null. */
    public static String field(String text, String name) {
        if (text == null) {
            return null;
        }
        for (String line : text.split("\n")) {
            int colon = line.indexOf(':');
            if (colon > 0 && line.substring(0, colon).trim().equals(name)) {
                return line.substring(colon + 1).trim();
            }
        }
        return null;
    }
}
