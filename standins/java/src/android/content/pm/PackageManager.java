package android.content.pm;

import android.util.AndroidException;
import java.util.List;
import quillmar.standins.Framework;
import quillmar.standins.Packages;

public abstract class PackageManager {
    public static final int PERMISSION_GRANTED = 0;
    public static final int PERMISSION_DENIED = -1;
    public static final String FEATURE_BLUETOOTH = "android.hardware.bluetooth";
    public static final String FEATURE_STRONGBOX_KEYSTORE = "android.hardware.strongbox_keystore";

    /** Thrown when no installed package has the requested name. */
    public static class NameNotFoundException extends AndroidException {
        private static final long serialVersionUID = 1L;

        public NameNotFoundException() {}

        public NameNotFoundException(String name) {
            super(name);
        }
    }

    @Deprecated
    public PackageManager() {}

    public abstract CharSequence getApplicationLabel(ApplicationInfo info);

    public abstract PackageInfo getPackageInfo(String packageName, int flags)
            throws NameNotFoundException;

    /** The packages this app may see: from API 30 on, those its manifest queries. */
    public List<PackageInfo> getInstalledPackages(int flags) {
        Framework.count("getInstalledPackages");
        return Packages.installed();
    }

    public String[] getPackagesForUid(int uid) {
        return Packages.forUid(uid);
    }

    public boolean hasSystemFeature(String name) {
        return Packages.hasFeature(name);
    }
}
