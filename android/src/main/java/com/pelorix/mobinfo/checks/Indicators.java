package com.pelorix.mobinfo.checks;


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
        return new Indicator(check, "file " + path, s -> fileSeen(s.fileState(path), "file " + path));
    }

    static Seen fileSeen(CheckEnv.FileState state, String what) {
        if (state == CheckEnv.FileState.PRESENT) {
            return Seen.found(what);
        }
        return state == CheckEnv.FileState.ABSENT ? Seen.NOTHING : Seen.CANNOT_TELL;
    }

    /** The file holds the text (any case); a file that does not exist holds nothing. */
    static Indicator fileHas(String check, String path, String needle) {
        String low = lower(needle);
        return new Indicator(check, "file " + path + " has " + needle, s -> {
            String text = s.lowerFile(path);
            if (text == null) {
                return s.fileState(path) == CheckEnv.FileState.ABSENT
                        ? Seen.NOTHING
                        : Seen.CANNOT_TELL;
            }
            return text.contains(low) ? Seen.found("file " + path + " has " + needle) : Seen.NOTHING;
        });
    }

    /** A path mapped into the process holds the text (any case); names that path. */
    static Indicator mapped(String check, String needle) {
        String low = lower(needle);
        return new Indicator(check, "map *" + needle + "*", s -> {
            String paths = s.mappedPaths();
            if (paths == null) {
                return Seen.CANNOT_TELL;
            }
            String path = lineWith(paths, s.lowerMappedPaths(), low);
            return path == null ? Seen.NOTHING : Seen.found("map " + path);
        });
    }

    /** A thread of the process has this name, or one starting with it when it ends in '*'. */
    static Indicator thread(String check, String name) {
        boolean prefix = name.endsWith("*");
        String stem = prefix ? name.substring(0, name.length() - 1) : name;
        return new Indicator(check, "thread " + name, s -> {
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
        return new Indicator(check, "class " + className,
                s -> Seen.when(s.env.classExists(className), "class " + className));
    }

    static Indicator installed(String check, String packageName) {
        return new Indicator(check, "package " + packageName,
                s -> Seen.when(s.env.packageInstalled(packageName), "package " + packageName),
                packageName, null);
    }

    /** The property has exactly this value. */
    static Indicator prop(String check, String name, String value) {
        return new Indicator(check, "prop " + name + "=" + value, s -> {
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
        return new Indicator(check, "prop " + name + "=*" + needle + "*", s -> {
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
        return new Indicator(check, "prop " + name + "=" + stem + "*", s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            return lower(actual.trim()).startsWith(lower(stem))
                    ? Seen.found("prop " + name + "=" + actual.trim())
                    : Seen.NOTHING;
        });
    }

    /** The property is set to anything but "0": builds that carry a flag they do not use set it to 0. */
    static Indicator propSet(String check, String name) {
        return new Indicator(check, "prop " + name + "=*", s -> {
            String actual = s.env.property(name);
            if (actual == null) {
                return Seen.CANNOT_TELL;
            }
            String value = actual.trim();
            return value.isEmpty() || value.equals("0") ? Seen.NOTHING : Seen.found("prop " + name + "=" + value);
        });
    }

    /** The android.os.Build field holds the text (any case). */
    static Indicator buildHas(String check, String field, String needle) {
        return new Indicator(check, "value Build." + field + "=*" + needle + "*",
                s -> buildSeen(s.env.buildField(field), field, needle, false));
    }

    /** The android.os.Build field starts with the text (any case). */
    static Indicator buildStarts(String check, String field, String stem) {
        return new Indicator(check, "value Build." + field + "=" + stem + "*",
                s -> buildSeen(s.env.buildField(field), field, stem, true));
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
        return new Indicator(check, "setting " + name + "=" + value, s -> {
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
        return new Indicator(check, "frame " + classPrefix + "*", s -> {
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
        String what = "method " + className + "." + method + " native";
        return new Indicator(check, what, s -> Seen.when(s.env.methodIsNative(className, method, params), what));
    }

    /**
     * The first count columns of a /proc table's line (after trim, split at runs of the
     * characters regular expressions call \\s), or null when it has fewer. A table has a
     * line per mount or socket, hundreds on a phone: no pattern or array of all columns.
     */
    static String[] columns(String line, int count) {
        String text = line.trim();
        String[] columns = new String[count];
        int at = 0;
        for (int n = 0; n < count; n++) {
            while (at < text.length() && isSpace(text.charAt(at))) {
                at++;
            }
            if (at == text.length()) {
                return null;
            }
            int start = at;
            while (at < text.length() && !isSpace(text.charAt(at))) {
                at++;
            }
            columns[n] = text.substring(start, at);
        }
        return columns;
    }

    private static boolean isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\u000B' || c == '\f' || c == '\r';
    }

    static boolean contains(String text, String needle) {
        return lower(text).contains(lower(needle));
    }

    /**
     * ASCII letters only, so that the lower-case text keeps the original's length and an index
     * found in one holds in the other; every text looked for is ASCII.
     */
    static String lower(String text) {
        char[] chars = text.toCharArray();
        for (int i = 0; i < chars.length; i++) {
            if (chars[i] >= 'A' && chars[i] <= 'Z') {
                chars[i] = (char) (chars[i] + ('a' - 'A'));
            }
        }
        return new String(chars);
    }

    /** The first line of text holding the lower-case needle, found in its lower-case copy. */
    static String lineWith(String text, String lowerText, String lowerNeedle) {
        int at = lowerText.indexOf(lowerNeedle);
        if (at < 0) {
            return null;
        }
        int start = text.lastIndexOf('\n', at) + 1;
        int end = text.indexOf('\n', at);
        return text.substring(start, end < 0 ? text.length() : end);
    }
}
