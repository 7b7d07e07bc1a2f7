package com.pelorix.mobinfo.checks;

/**
 * The kind of a weak row: a finding that clean devices can show too. Weak findings of two kinds
 * detect their signal; how many of one kind make it suspected depends on what else shows it.
 */
final class WeakKind {
    final String name;
    /** One finding of this kind makes its signal suspected; else it takes two. */
    final boolean suspectedAlone;

    private WeakKind(String name, boolean suspectedAlone) {
        this.name = name;
        this.suspectedAlone = suspectedAlone;
    }

    /**
     * Clean phones of some models or builds show one such finding (no light sensor, a vendor's
     * busybox): alone it decides nothing.
     */
    static WeakKind sharedWithRetail(String name) {
        return new WeakKind(name, false);
    }

    /**
     * Where such a finding is innocent it is so on every device of the app (threads of a library
     * the app itself embeds) or it is a tool the user chose to install: one is as telling as
     * several, but not proof.
     */
    static WeakKind suspectedAlone(String name) {
        return new WeakKind(name, true);
    }
}
