package android.content.res;

import android.util.DisplayMetrics;

/** The display metrics of the app's resources; the assets and configuration are not kept. */
public class Resources {
    private final DisplayMetrics metrics;

    @Deprecated
    public Resources(AssetManager assets, DisplayMetrics metrics, Configuration config) {
        this.metrics = metrics;
    }

    public DisplayMetrics getDisplayMetrics() {
        return metrics;
    }
}
