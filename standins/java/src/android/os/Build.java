package android.os;

import quillmar.standins.Framework;

/** The build's fields, from the device's build.prop; the SDK level from its framework. */
public class Build {
    public static final String UNKNOWN = "unknown";

    public static final String ID = field("ro.build.id");
    public static final String DISPLAY = field("ro.build.display.id");
    public static final String PRODUCT = field("ro.product.name");
    public static final String DEVICE = field("ro.product.device");
    public static final String BOARD = field("ro.product.board");
    public static final String MANUFACTURER = field("ro.product.manufacturer");
    public static final String BRAND = field("ro.product.brand");
    public static final String MODEL = field("ro.product.model");
    public static final String SOC_MANUFACTURER = field("ro.soc.manufacturer");
    public static final String SOC_MODEL = field("ro.soc.model");
    public static final String BOOTLOADER = field("ro.bootloader");
    public static final String HARDWARE = field("ro.hardware");
    public static final String TYPE = field("ro.build.type");
    public static final String TAGS = field("ro.build.tags");
    public static final String FINGERPRINT = field("ro.build.fingerprint");
    public static final String HOST = field("ro.build.host");
    public static final String USER = field("ro.build.user");

    Build() {}

    /** READ_PHONE_STATE up to API 28; from 29 on only privileged apps get it. */
    public static String getSerial() {
        Framework.require(VERSION.SDK_INT >= 29
                ? "android.permission.READ_PRIVILEGED_PHONE_STATE"
                : "android.permission.READ_PHONE_STATE");
        return Framework.buildProperty("ro.serialno", UNKNOWN);
    }

    public static String getRadioVersion() {
        return Framework.buildProperty("gsm.version.baseband", null);
    }

    private static String field(String property) {
        return Framework.buildProperty(property, UNKNOWN);
    }

    public static class VERSION {
        public static final int SDK_INT = Framework.sdk();
        public static final String RELEASE =
                Framework.buildProperty("ro.build.version.release", UNKNOWN);

        VERSION() {}
    }

    public static class VERSION_CODES {
        public static final int P = 28;
        public static final int Q = 29;
        public static final int R = 30;
        public static final int S = 31;
        public static final int S_V2 = 32;
        public static final int TIRAMISU = 33;
        public static final int UPSIDE_DOWN_CAKE = 34;
        public static final int VANILLA_ICE_CREAM = 35;

        VERSION_CODES() {}
    }
}
