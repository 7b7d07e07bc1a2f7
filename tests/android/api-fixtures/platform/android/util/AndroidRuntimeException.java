package android.util;

/** The wrong superclass. */
public class AndroidRuntimeException extends Exception {
    private static final long serialVersionUID = 1L;

    public AndroidRuntimeException() {}
}
