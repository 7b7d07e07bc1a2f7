package android.net;

import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.ArrayList;
import java.util.List;
import org.json.JSONArray;
import org.json.JSONObject;

public final class LinkProperties {
    private final JSONObject description;

    LinkProperties(JSONObject description) {
        this.description = description;
    }

    public String getInterfaceName() {
        return description.has("interface") ? description.optString("interface") : null;
    }

    public List<LinkAddress> getLinkAddresses() {
        List<LinkAddress> addresses = new ArrayList<>();
        for (String text : strings("addresses")) {
            int slash = text.indexOf('/');
            InetAddress address = literal(slash < 0 ? text : text.substring(0, slash));
            int prefix = slash < 0 ? 32 : Integer.parseInt(text.substring(slash + 1));
            if (address != null) addresses.add(new LinkAddress(address, prefix));
        }
        return addresses;
    }

    public List<InetAddress> getDnsServers() {
        List<InetAddress> servers = new ArrayList<>();
        for (String text : strings("dns")) {
            InetAddress address = literal(text);
            if (address != null) servers.add(address);
        }
        return servers;
    }

    private List<String> strings(String name) {
        List<String> values = new ArrayList<>();
        JSONArray array = description.optJSONArray(name);
        for (int i = 0; array != null && i < array.length(); i++) values.add(array.optString(i));
        return values;
    }

    /** Address literals only: nothing here may look a name up. */
    private static InetAddress literal(String text) {
        if (!text.matches("[0-9.]+|[0-9a-fA-F:.]*:[0-9a-fA-F:.]*")) return null;
        try {
            return InetAddress.getByName(text);
        } catch (UnknownHostException e) {
            return null;
        }
    }
}
