package android.content.res;

/** Only named by Resources' constructor; apps get one from the framework, never make one. */
public final class AssetManager {
    private AssetManager() {}
}
