package android.security.keystore;

import java.security.ProviderException;

/** Thrown by key generation that asked for StrongBox on a device that has none. */
public class StrongBoxUnavailableException extends ProviderException {
    private static final long serialVersionUID = 1L;

    public StrongBoxUnavailableException() {}

    public StrongBoxUnavailableException(String message) {
        super(message);
    }
}
