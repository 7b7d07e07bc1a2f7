package android.net.wifi;

/** A stand-in that leaves out the platform's interface and deprecates what is current. */
public class WifiInfo {
    @Deprecated
    public WifiInfo() {}
}
