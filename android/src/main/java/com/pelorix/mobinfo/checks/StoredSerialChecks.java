package com.pelorix.mobinfo.checks;

import java.util.regex.Pattern;
import org.json.JSONObject;

/**
 * Serials that this component keeps in the app's own files directory, one small file per name
 * under "<files dir>/com.pelorix.mobinfo/serial/". Only that folder is read: never another app's
 * or vendor's storage, the shared storage or the settings, whatever the name says. The serial
 * itself never leaves this class; the result only says whether one is there.
 */
public final class StoredSerialChecks {
    static final String FOLDER = "com.pelorix.mobinfo/serial/";
    /** What a stored serial looks like: a UUID or a similar short token. */
    static final Pattern SERIAL = Pattern.compile("[0-9A-Za-z._-]{1,64}");
    static final int SERIAL_LIMIT = 256;

    static final Indicator[] TABLE = {
        stored("pelorix"),
        stored("tencent"),
        stored("system"),
        stored("pelorixFile"),
        stored("tencentFile"),
        stored("systemFile"),
    };

    private StoredSerialChecks() {}

    /** One entry "1", "0" or "-1" per name, in order, and "evidence". */
    public static JSONObject run(CheckEnv env, String... names) {
        return CheckRun.run(TABLE, env, names);
    }

    /** The file of this name holds a serial; an empty or malformed file counts as none. */
    static Indicator stored(String name) {
        return new Indicator(name, "file *" + FOLDER + name, s -> {
            String dir = s.env.filesDir();
            if (dir == null || dir.isEmpty()) {
                return Seen.CANNOT_TELL;
            }
            String path = (dir.endsWith("/") ? dir : dir + "/") + FOLDER + name;
            CheckEnv.FileState state = s.env.fileState(path);
            if (state != CheckEnv.FileState.PRESENT) {
                return Indicators.fileSeen(state, "");
            }
            String text = s.env.readFile(path, SERIAL_LIMIT);
            if (text == null) {
                return Seen.CANNOT_TELL;
            }
            return SERIAL.matcher(text.trim()).matches() ? Seen.found("file " + path) : Seen.NOTHING;
        });
    }
}
