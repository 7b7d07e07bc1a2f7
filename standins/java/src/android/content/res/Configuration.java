package android.content.res;

/** Only named by Resources' constructor. */
public final class Configuration {
    public Configuration() {}
}
