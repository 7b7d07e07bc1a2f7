package android.provider;

import android.content.ContentResolver;
import quillmar.standins.Framework;

/** The three tables of settings, from the framework description's "settings". */
public final class Settings {
    Settings() {}

    /** What the three tables share. */
    public static class NameValueTable {
        public NameValueTable() {}
    }

    public static final class Global extends NameValueTable {
        Global() {}

        public static String getString(ContentResolver resolver, String name) {
            return value("global", name);
        }
    }

    public static final class Secure extends NameValueTable {
        Secure() {}

        public static String getString(ContentResolver resolver, String name) {
            return value("secure", name);
        }
    }

    public static final class System extends NameValueTable {
        System() {}

        public static String getString(ContentResolver resolver, String name) {
            return value("system", name);
        }
    }

    private static String value(String table, String name) {
        Object value = Framework.section("settings").optJSONObject(table) == null ? null
                : Framework.section("settings").optJSONObject(table).opt(name);
        return value == null ? null : value.toString();
    }
}
