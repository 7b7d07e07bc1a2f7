package com.pelorix.mobinfo.platform;

import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The names of the packages the app may see, from one getInstalledPackages call shared by "h.a"
 * and the checks of a call, and by calls close together: a check table looks up some fifty
 * packages, and each lookup of a missing one would be a call into the system server that ends
 * in an exception.
 */
public final class InstalledPackages {
    private static final long FRESH_NANOS = 10_000_000_000L;

    private static final class Listing {
        final List<String> inOrder;
        final Set<String> names;
        final long readAt;

        Listing(List<String> inOrder, long readAt) {
            this.inOrder = Collections.unmodifiableList(inOrder);
            this.names = Collections.unmodifiableSet(new HashSet<>(inOrder));
            this.readAt = readAt;
        }
    }

    private static volatile Listing shared;

    private InstalledPackages() {}

    /** The visible package names, or null when the package manager gives none. */
    public static Set<String> names(PackageManager packages) {
        Listing listing = listing(packages);
        return listing != null ? listing.names : null;
    }

    /** The same names in the order the package manager lists them, or null. */
    public static List<String> inOrder(PackageManager packages) {
        Listing listing = listing(packages);
        return listing != null ? listing.inOrder : null;
    }

    private static Listing listing(PackageManager packages) {
        Listing listing = shared;
        if (listing != null && System.nanoTime() - listing.readAt < FRESH_NANOS) {
            return listing;
        }
        List<PackageInfo> installed = packages.getInstalledPackages(0);
        if (installed == null) {
            return null;
        }
        List<String> names = new ArrayList<>(installed.size());
        for (PackageInfo info : installed) {
            if (info != null && info.packageName != null) {
                names.add(info.packageName);
            }
        }
        listing = new Listing(names, System.nanoTime());
        shared = listing;
        return listing;
    }
}
