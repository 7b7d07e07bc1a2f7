package android.util;

/** The platform's checked exceptions extend this one. */
public class AndroidException extends Exception {
    private static final long serialVersionUID = 1L;

    public AndroidException() {}

    public AndroidException(String message) {
        super(message);
    }
}
