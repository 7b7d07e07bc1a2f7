package android.os.strictmode;

/** What a StrictMode penalty carries: the cause of the exception penaltyDeath throws. */
public abstract class Violation extends Throwable {
    private static final long serialVersionUID = 1L;

    Violation(String message) {
        super(message);
    }
}
