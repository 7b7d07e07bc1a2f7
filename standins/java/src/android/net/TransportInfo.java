package android.net;

/** What a transport tells of a network; WifiInfo is one. */
public interface TransportInfo {}
