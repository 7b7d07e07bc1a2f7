package com.pelorix.mobinfo.checks;

/** One row of a check table: the check it counts for and how to look. */
final class Indicator {
    final String check;
    final Probe probe;
    /** The package the row looks up, for the app's package-visibility queries; else null. */
    final String packageName;

    Indicator(String check, Probe probe) {
        this(check, probe, null);
    }

    Indicator(String check, Probe probe, String packageName) {
        this.check = check;
        this.probe = probe;
        this.packageName = packageName;
    }
}
