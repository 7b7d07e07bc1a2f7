package com.pelorix.mobinfo.platform;

import com.pelorix.mobinfo.checks.StrictModePenalty;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * System properties as the app may read them, from the platform's getprop listing ("[name]:
 * [value]" lines); apps have no public API for them. getprop is started without a shell and
 * read without a thread, within a bound of time and output. One listing serves the process:
 * the "ro." properties are fixed for the whole boot, and the few others the checks read
 * (service states, the USB state) are taken from a listing at most a minute old, so that a call
 * runs getprop at most once and calls close together share one run. A getprop that fails or
 * hangs is not tried again for a minute: the properties are unknown meanwhile.
 */
public final class SystemProperties {
    static final String GETPROP = "/system/bin/getprop";
    private static final long LIMIT_NANOS = 300_000_000L;
    private static final long FRESH_NANOS = 60_000_000_000L;
    private static final int MAX_OUTPUT = 512 * 1024;

    private static final class Listing {
        final Map<String, String> values;
        final long readAt;

        Listing(Map<String, String> values, long readAt) {
            this.values = values;
            this.readAt = readAt;
        }
    }

    private static volatile Listing shared;
    /** When getprop last failed or outlived its bound: no new try within a minute of that. */
    private static volatile long failedAt;
    private static volatile boolean failed;

    /** A reader tries getprop at most once. */
    private boolean tried;

    /** The value, "" when unset or hidden from apps, null when getprop cannot be run. */
    public String get(String name) {
        Listing listing = shared;
        boolean fixed = name.startsWith("ro.");
        boolean stale = listing == null
                || (!fixed && System.nanoTime() - listing.readAt > FRESH_NANOS);
        if (stale && !tried && !(failed && System.nanoTime() - failedAt < FRESH_NANOS)) {
            tried = true;
            Map<String, String> values = parse(run());
            if (values != null) {
                listing = new Listing(values, System.nanoTime());
                shared = listing;
                stale = false;
                failed = false;
            } else {
                failedAt = System.nanoTime();
                failed = true;
            }
        }
        if (listing == null || (stale && !fixed)) {
            return null;
        }
        String value = listing.values.get(name);
        return value != null ? value : "";
    }

    static Map<String, String> parse(String output) {
        if (output == null) {
            return null;
        }
        Map<String, String> values = new HashMap<>();
        for (String line : output.split("\n")) {
            int nameEnd = line.indexOf("]: [");
            if (line.startsWith("[") && nameEnd > 1 && line.endsWith("]")) {
                values.put(line.substring(1, nameEnd),
                        line.substring(nameEnd + 4, line.length() - 1));
            }
        }
        return values;
    }

    /** getprop's whole output, or null when it cannot be started or outlives the bound. */
    private static String run() {
        java.lang.Process process = null;
        try {
            process = new ProcessBuilder(GETPROP).redirectErrorStream(true).start();
            process.getOutputStream().close();
            byte[] output = new byte[16 * 1024];
            int length = 0;
            long deadline = System.nanoTime() + LIMIT_NANOS;
            InputStream in = process.getInputStream();
            while (true) {
                int available = in.available();
                if (available > 0) {
                    if (length + available > output.length) {
                        if (output.length >= MAX_OUTPUT) {
                            return null;
                        }
                        byte[] grown = new byte[Math.min(output.length * 2, MAX_OUTPUT)];
                        System.arraycopy(output, 0, grown, 0, length);
                        output = grown;
                    }
                    int n = in.read(output, length, Math.min(available, output.length - length));
                    if (n < 0) {
                        break;
                    }
                    length += n;
                } else if (!process.isAlive()) {
                    if (in.available() == 0) {
                        break;
                    }
                } else if (System.nanoTime() > deadline) {
                    return null;
                } else {
                    // Returns as soon as the child ends; its output waits in the pipe.
                    process.waitFor(1, TimeUnit.MILLISECONDS);
                }
            }
            return process.exitValue() == 0 ? new String(output, 0, length, StandardCharsets.UTF_8)
                    : null;
        } catch (IOException | RuntimeException e) {
            StrictModePenalty.passOn(e);
            return null;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        } finally {
            if (process != null) {
                closeQuietly(process.getInputStream());
                if (process.isAlive()) {
                    reap(process.destroyForcibly());
                }
            }
        }
    }

    private static void reap(java.lang.Process killed) {
        try {
            killed.waitFor(50, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void closeQuietly(InputStream in) {
        try {
            in.close();
        } catch (IOException e) {
            // Nothing more to release.
        }
    }
}
