package android.os;

/** MODEL as a constant, which the platform's is not. */
public class Build {
    public static final String MODEL = "fixture";

    public Build() {}

    public static class VERSION {
        public static final int SDK_INT = Integer.getInteger("fixture.sdk", 28);

        public VERSION() {}
    }
}
