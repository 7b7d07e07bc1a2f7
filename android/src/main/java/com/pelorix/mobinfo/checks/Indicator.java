package com.pelorix.mobinfo.checks;

/**
 * One row of a check table: the check it counts for, how to look, and how much a finding weighs.
 * The result object keeps only "1", "0" or "-1" per check with the evidence texts; the server
 * weighs each finding by the row whose evidence pattern it matches (printed from these tables).
 */
final class Indicator {
    final String check;
    final Probe probe;
    /** The package the row looks up, for the app's package-visibility queries; else null. */
    final String packageName;
    /** The evidence the row gives after "<check>: ", with '*' for any text (any case). */
    final String shows;
    /** Null for a strong row: one finding is enough. Otherwise the kind of a weak row. */
    final WeakKind weakKind;

    Indicator(String check, String shows, Probe probe) {
        this(check, shows, probe, null, null);
    }

    Indicator(String check, String shows, Probe probe, String packageName, WeakKind weakKind) {
        this.check = check;
        this.shows = shows;
        this.probe = probe;
        this.packageName = packageName;
        this.weakKind = weakKind;
    }

    /** The same row, weak, of this kind. */
    Indicator weak(WeakKind kind) {
        return new Indicator(check, shows, probe, packageName, kind);
    }
}
