package com.pelorix.mobinfo;

import java.util.Map;

/** A configuration with nothing to add and no app list. */
final class TestConfig implements ConfigInterface {
    @Override
    public boolean getGlobalHelper() {
        return false;
    }

    @Override
    public Map<String, Object> getMobMap() {
        return null;
    }

    @Override
    public Map<String, Object> getMobDeviceMap() {
        return null;
    }

    @Override
    public Map<String, Object> getMobDataMap() {
        return null;
    }
}
