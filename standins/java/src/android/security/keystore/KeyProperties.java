package android.security.keystore;

/** The constants of the keystore's parameters that the module names. */
public abstract class KeyProperties {
    public static final String KEY_ALGORITHM_EC = "EC";
    public static final int PURPOSE_SIGN = 4;
    public static final String DIGEST_SHA256 = "SHA-256";

    private KeyProperties() {}
}
