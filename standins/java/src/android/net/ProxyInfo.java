package android.net;

public class ProxyInfo {
    private final String host;
    private final int port;

    ProxyInfo(String host, int port) {
        this.host = host;
        this.port = port;
    }

    public String getHost() {
        return host;
    }

    public int getPort() {
        return port;
    }
}
