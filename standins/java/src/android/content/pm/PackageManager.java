package android.content.pm;

import android.util.AndroidException;

public abstract class PackageManager {
    /** Thrown when no installed package has the requested name. */
    public static class NameNotFoundException extends AndroidException {
        private static final long serialVersionUID = 1L;

        public NameNotFoundException() {}

        public NameNotFoundException(String name) {
            super(name);
        }
    }

    public PackageManager() {}

    public abstract CharSequence getApplicationLabel(ApplicationInfo info);

    public abstract PackageInfo getPackageInfo(String packageName, int flags)
            throws NameNotFoundException;
}
