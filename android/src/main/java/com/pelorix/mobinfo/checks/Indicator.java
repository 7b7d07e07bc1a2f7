package com.pelorix.mobinfo.checks;

/** One row of a check table: the check it counts for and how to look. */
final class Indicator {
    final String check;
    final Probe probe;

    Indicator(String check, Probe probe) {
        this.check = check;
        this.probe = probe;
    }
}
