package android.location;

/** A stand-in with faults of its own: an unpublished method, a wrong constant, lost static. */
public class Location {
    public static final int FORMAT_DEGREES = 1;

    public Location(String provider) {}

    public double getLatitude() {
        return 0;
    }

    public double getLongitude() {
        return 0;
    }

    public double getAltitude() {
        return 0;
    }

    public long getTime() {
        return 0;
    }

    public float getAccuracy() {
        return 0;
    }

    public boolean isMock() {
        return false;
    }

    public void distanceBetween(double a, double b, double c, double d, float[] results) {}
}
