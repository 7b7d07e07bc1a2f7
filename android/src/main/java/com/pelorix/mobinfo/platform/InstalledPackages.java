package com.pelorix.mobinfo.platform;

import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The names of the packages the app may see, from one getInstalledPackages call shared by the
 * checks of calls close together: a check table looks up some fifty packages, and each lookup of
 * a missing one would be a call into the system server that ends in an exception.
 */
final class InstalledPackages {
    private static final long FRESH_NANOS = 10_000_000_000L;

    private static final class Listing {
        final Set<String> names;
        final long readAt;

        Listing(Set<String> names, long readAt) {
            this.names = names;
            this.readAt = readAt;
        }
    }

    private static volatile Listing shared;

    private InstalledPackages() {}

    /** The visible package names, or null when the package manager gives none. */
    static Set<String> names(PackageManager packages) {
        Listing listing = shared;
        if (listing != null && System.nanoTime() - listing.readAt < FRESH_NANOS) {
            return listing.names;
        }
        List<PackageInfo> installed = packages.getInstalledPackages(0);
        if (installed == null) {
            return null;
        }
        Set<String> names = new HashSet<>();
        for (PackageInfo info : installed) {
            if (info != null && info.packageName != null) {
                names.add(info.packageName);
            }
        }
        shared = new Listing(names, System.nanoTime());
        return names;
    }
}
