package android.hardware;

public final class Sensor {
    public static final int TYPE_ACCELEROMETER = 1;
    public static final int TYPE_LIGHT = 5;

    private final int type;

    Sensor(int type) {
        this.type = type;
    }

    public int getType() {
        return type;
    }
}
