package com.pelorix.mobinfo;

/** A helper class without the native method. */
public final class PxMobHelper {
    private PxMobHelper() {}
}
