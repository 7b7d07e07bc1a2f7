package com.pelorix.mobinfo;

import java.util.Map;

/**
 * What one call of {@link PxMobHelper#getPostParamForQuillmar} asks of the app. The maps are
 * HashMaps (or subclasses) with string keys, or null; their entries are merged as they are.
 */
@SuppressWarnings("rawtypes")
public interface ConfigInterface {
    /** True when the app list is wanted in the outer object. */
    boolean getGlobalHelper();

    /** Entries merged into "device". */
    Map getMobMap();

    /** Entries merged into the base object. */
    Map getMobDeviceMap();

    /** Entries merged into the outer object. */
    Map getMobDataMap();
}
