package android.os.strictmode;

/** A disk read where the thread's policy forbids it. */
public final class DiskReadViolation extends Violation {
    private static final long serialVersionUID = 1L;

    DiskReadViolation() {
        super(null);
    }
}
