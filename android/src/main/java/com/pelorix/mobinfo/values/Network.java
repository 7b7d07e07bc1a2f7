package com.pelorix.mobinfo.values;

import android.annotation.SuppressLint;
import android.content.Context;
import android.net.ConnectivityManager;
import android.net.LinkAddress;
import android.net.LinkProperties;
import android.net.ProxyInfo;
import com.pelorix.mobinfo.platform.Permissions;
import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;

/** The device's own addresses, DNS servers and proxy. */
public final class Network {
    private Network() {}

    /**
     * {"<interface>": "<address>"}: one address per interface, IPv4 first. From the framework's
     * networks with ACCESS_NETWORK_STATE, else from the interfaces the system lists to any app.
     */
    // Permissions.granted(ACCESS_NETWORK_STATE) below decides the calls.
    @SuppressLint("MissingPermission")
    public static JSONObject addresses(Context context) {
        JSONObject result = new JSONObject();
        ConnectivityManager connectivity = manager(context);
        if (connectivity != null
                && Permissions.granted(context, Permissions.ACCESS_NETWORK_STATE)) {
            for (android.net.Network network : allNetworks(connectivity)) {
                LinkProperties link = connectivity.getLinkProperties(network);
                if (link == null || link.getInterfaceName() == null) {
                    continue;
                }
                List<InetAddress> addresses = new ArrayList<>();
                for (LinkAddress address : link.getLinkAddresses()) {
                    addresses.add(address.getAddress());
                }
                putPreferred(result, link.getInterfaceName(), addresses);
            }
            return result;
        }
        for (NetworkInterface face : interfaces()) {
            try {
                if (face.isLoopback() || !face.isUp()) {
                    continue;
                }
            } catch (SocketException e) {
                continue;
            }
            putPreferred(result, face.getName(), Collections.list(face.getInetAddresses()));
        }
        return result;
    }

    /** The active network's DNS servers; empty without ACCESS_NETWORK_STATE or a network. */
    // Permissions.granted(ACCESS_NETWORK_STATE) above the calls decides them.
    @SuppressLint("MissingPermission")
    public static JSONArray dnsServers(Context context) {
        JSONArray result = new JSONArray();
        ConnectivityManager connectivity = manager(context);
        if (connectivity == null
                || !Permissions.granted(context, Permissions.ACCESS_NETWORK_STATE)) {
            return result;
        }
        android.net.Network active = connectivity.getActiveNetwork();
        LinkProperties link = active != null ? connectivity.getLinkProperties(active) : null;
        if (link != null) {
            for (InetAddress server : link.getDnsServers()) {
                result.put(text(server));
            }
        }
        return result;
    }

    /** "1" when a proxy is set for the default network or the VM, else "0". */
    public static String proxySet(Context context) {
        ConnectivityManager connectivity = manager(context);
        ProxyInfo proxy = connectivity != null ? connectivity.getDefaultProxy() : null;
        boolean set = proxy != null && proxy.getHost() != null && !proxy.getHost().isEmpty();
        String vmProxy = System.getProperty("http.proxyHost");
        return set || (vmProxy != null && !vmProxy.isEmpty()) ? "1" : "0";
    }

    private static void putPreferred(JSONObject result, String name, List<InetAddress> addresses) {
        InetAddress chosen = null;
        for (InetAddress address : addresses) {
            if (address == null || address.isLoopbackAddress()) {
                continue;
            }
            boolean betterFamily =
                    address instanceof Inet4Address && !(chosen instanceof Inet4Address);
            if (chosen == null || betterFamily) {
                chosen = address;
            }
        }
        if (chosen != null && !result.has(name)) {
            Json.put(result, name, text(chosen));
        }
    }

    /** The address without an IPv6 scope ("fe80::1%wlan0" becomes "fe80::1"). */
    static String text(InetAddress address) {
        String text = address.getHostAddress();
        int scope = text.indexOf('%');
        return scope < 0 ? text : text.substring(0, scope);
    }

    // Permissions.granted(ACCESS_NETWORK_STATE) in addresses() decides the call.
    @SuppressWarnings("deprecation")
    @SuppressLint("MissingPermission")
    private static android.net.Network[] allNetworks(ConnectivityManager connectivity) {
        android.net.Network[] networks = connectivity.getAllNetworks();
        return networks != null ? networks : new android.net.Network[0];
    }

    private static List<NetworkInterface> interfaces() {
        try {
            java.util.Enumeration<NetworkInterface> all = NetworkInterface.getNetworkInterfaces();
            return all != null ? Collections.list(all) : Collections.<NetworkInterface>emptyList();
        } catch (SocketException e) {
            return Collections.emptyList();
        }
    }

    private static ConnectivityManager manager(Context context) {
        Object service =
                context != null ? context.getSystemService(Context.CONNECTIVITY_SERVICE) : null;
        return service instanceof ConnectivityManager ? (ConnectivityManager) service : null;
    }
}
