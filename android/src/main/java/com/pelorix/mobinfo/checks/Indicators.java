package com.pelorix.mobinfo.checks;

import java.util.Locale;

/**
 * The kinds of indicator rows the check tables are made of. Each names what it found in the
 * evidence form "<kind> <what>".
 */
final class Indicators {
    /** The maps of a large app run to several hundred KB; a hook's library may sit anywhere. */
    static final int MAPS_LIMIT = 2 * 1024 * 1024;

    private Indicators() {}

    /** The path exists. */
    static Indicator file(String check, String path) {
        return new Indicator(check, s -> fileSeen(s.env.fileState(path), "file " + path));
    }

    static Seen fileSeen(CheckEnv.FileState state, String what) {
        if (state == CheckEnv.FileState.PRESENT) {
            return Seen.found(what);
        }
        return state == CheckEnv.FileState.ABSENT ? Seen.NOTHING : Seen.CANNOT_TELL;
    }

    /** The file holds the text (any case); a file that does not exist holds nothing. */
    static Indicator fileHas(String check, String path, String needle) {
        return new Indicator(check, s -> {
            String text = s.file(path);
            if (text == null) {
                return s.env.fileState(path) == CheckEnv.FileState.ABSENT
                        ? Seen.NOTHING
                        : Seen.CANNOT_TELL;
            }
            return contains(text, needle) ? Seen.found("file " + path + " has " + needle)
                                          : Seen.NOTHING;
        });
    }

    /** A line of the process's maps names the text (any case); names that line's path. */
    static Indicator mapped(String check, String needle) {
        return new Indicator(check, s -> {
            String maps = s.processFile("maps", MAPS_LIMIT);
            if (maps == null) {
                return Seen.CANNOT_TELL;
            }
            String line = lineWith(maps, needle);
            return line == null ? Seen.NOTHING : Seen.found("map " + mappedPath(line, needle));
        });
    }

    /** A thread of the process has this name, or one starting with it when it ends in '*'. */
    static Indicator thread(String check, String name) {
        boolean prefix = name.endsWith("*");
        String stem = prefix ? name.substring(0, name.length() - 1) : name;
        return new Indicator(check, s -> {
            String[] names = s.threadNames();
            if (names == null) {
                return Seen.CANNOT_TELL;
            }
            for (String thread : names) {
                String t = thread == null ? "" : thread.trim();
                if (prefix ? t.startsWith(stem) : t.equals(stem)) {
                    return Seen.found("thread " + t);
                }
            }
            return Seen.NOTHING;
        });
    }

    static Indicator loadable(String check, String className) {
        return new Indicator(check, s -> Seen.when(s.env.classExists(className), "class " + className));
    }

    static Indicator installed(String check, String packageName) {
        return new Indicator(check,
                s -> Seen.when(s.env.packageInstalled(packageName), "package " + packageName));
    }

    /** The property has exactly this value. */
    static Indicator prop(String check, String name, String value) {
        return new Indicator(check, s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return actual.trim().equals(value) ? Seen.found("prop " + name + "=" + value)
                                               : Seen.NOTHING;
        });
    }

    /** The property holds the text (any case). */
    static Indicator propHas(String check, String name, String needle) {
        return new Indicator(check, s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return contains(actual, needle) ? Seen.found("prop " + name + "=" + actual.trim())
                                            : Seen.NOTHING;
        });
    }

    /** The property starts with the text (any case). */
    static Indicator propStarts(String check, String name, String stem) {
        return new Indicator(check, s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return lower(actual.trim()).startsWith(lower(stem))
                    ? Seen.found("prop " + name + "=" + actual.trim())
                    : Seen.NOTHING;
        });
    }

    /** The property is set to anything. */
    static Indicator propSet(String check, String name) {
        return new Indicator(check, s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return actual.trim().isEmpty() ? Seen.NOTHING
                                           : Seen.found("prop " + name + "=" + actual.trim());
        });
    }

    /** The android.os.Build field holds the text (any case). */
    static Indicator buildHas(String check, String field, String needle) {
        return new Indicator(check, s -> buildSeen(s.env.buildField(field), field, needle, false));
    }

    /** The android.os.Build field starts with the text (any case). */
    static Indicator buildStarts(String check, String field, String stem) {
        return new Indicator(check, s -> buildSeen(s.env.buildField(field), field, stem, true));
    }

    private static Seen buildSeen(String value, String field, String text, boolean atStart) {
        if (value == null) {
            return Seen.CANNOT_TELL;
        }
        boolean hit = atStart ? lower(value).startsWith(lower(text)) : contains(value, text);
        return hit ? Seen.found("value Build." + field + "=" + value) : Seen.NOTHING;
    }

    /** The setting has exactly this value. */
    static Indicator setting(String check, String namespace, String name, String value) {
        return new Indicator(check, s -> {
            String actual = s.env.setting(namespace, name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return actual.trim().equals(value) ? Seen.found("setting " + name + "=" + value)
                                               : Seen.NOTHING;
        });
    }

    /** A frame of the calling thread's stack belongs to a class under this prefix. */
    static Indicator frame(String check, String classPrefix) {
        return new Indicator(check, s -> {
            StackTraceElement[] frames = s.env.stackTrace();
            if (frames == null) {
                return Seen.CANNOT_TELL;
            }
            for (StackTraceElement frame : frames) {
                if (frame != null && frame.getClassName().startsWith(classPrefix)) {
                    return Seen.found("frame " + frame.getClassName() + "." + frame.getMethodName());
                }
            }
            return Seen.NOTHING;
        });
    }

    /** The platform method, which is not native, carries the native modifier. */
    static Indicator turnedNative(String check, String className, String method, String... params) {
        return new Indicator(check, s -> Seen.when(s.env.methodIsNative(className, method, params),
                "method " + className + "." + method + " native"));
    }

    static boolean contains(String text, String needle) {
        return lower(text).contains(lower(needle));
    }

    static String lower(String text) {
        return text.toLowerCase(Locale.ROOT);
    }

    /** The first line holding the text (any case), or null. */
    static String lineWith(String text, String needle) {
        String low = lower(text);
        int at = low.indexOf(lower(needle));
        if (at < 0) {
            return null;
        }
        int start = text.lastIndexOf('\n', at) + 1;
        int end = text.indexOf('\n', at);
        return text.substring(start, end < 0 ? text.length() : end);
    }

    /** The path column of a maps line (from the sixth field on), or the text looked for. */
    static String mappedPath(String line, String needle) {
        String[] fields = line.trim().split("\\s+", 6);
        return fields.length == 6 && !fields[5].isEmpty() ? fields[5].trim() : needle;
    }
}
