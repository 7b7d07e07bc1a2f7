package quillmar.loadcheck;

/** Loads the named library and prints "loaded" or the error's class and message. */
public final class LoadCheck {
    private LoadCheck() {}

    public static void main(String[] args) {
        try {
            System.loadLibrary(args[0]);
            System.out.println("loaded");
        } catch (Throwable e) {
            System.out.println("failed " + e.getClass().getName() + ": " + e.getMessage());
        }
    }
}
