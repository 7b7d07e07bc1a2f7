package android.net;

import org.json.JSONArray;
import org.json.JSONObject;
import quillmar.standins.Framework;

/**
 * The framework description's "networks" (each "interface", "addresses" as "addr/prefix",
 * "dns", "active") and "proxy" ("host", "port"). Network state needs ACCESS_NETWORK_STATE.
 */
public class ConnectivityManager {
    ConnectivityManager() {}

    public Network getActiveNetwork() {
        Framework.require("android.permission.ACCESS_NETWORK_STATE");
        JSONArray networks = Framework.list("networks");
        for (int i = 0; i < networks.length(); i++) {
            JSONObject network = networks.optJSONObject(i);
            if (network != null && network.optBoolean("active", false)) return new Network(i);
        }
        return null;
    }

    @Deprecated
    public Network[] getAllNetworks() {
        Framework.require("android.permission.ACCESS_NETWORK_STATE");
        Network[] all = new Network[Framework.list("networks").length()];
        for (int i = 0; i < all.length; i++) all[i] = new Network(i);
        return all;
    }

    public LinkProperties getLinkProperties(Network network) {
        Framework.require("android.permission.ACCESS_NETWORK_STATE");
        if (network == null) return null;
        JSONObject description = Framework.list("networks").optJSONObject(network.index);
        return description == null ? null : new LinkProperties(description);
    }

    public ProxyInfo getDefaultProxy() {
        JSONObject proxy = Framework.description().optJSONObject("proxy");
        return proxy == null ? null : new ProxyInfo(proxy.optString("host"), proxy.optInt("port"));
    }
}
