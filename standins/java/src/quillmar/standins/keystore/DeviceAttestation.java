package quillmar.standins.keystore;

import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.json.JSONArray;
import org.json.JSONObject;
import quillmar.standins.Framework;
import quillmar.standins.Packages;

/**
 * A device's key attestation as its framework description's "attestation" section gives it.
 * What the section leaves out follows the device's build.prop, so that by default the chain
 * agrees with the document: the OS version and patch levels, the attested ids, a boot key
 * derived from the build fingerprint.
 */
final class DeviceAttestation {
    static final String SECTION = "attestation";

    /** The security levels of the key description, with the platform's numbers. */
    enum Level {
        SOFTWARE(0), TEE(1), STRONGBOX(2);

        final int value;

        Level(int value) {
            this.value = value;
        }
    }

    /** The verified boot states of the root of trust, with the platform's numbers. */
    static final Map<String, Integer> BOOT_STATES =
            Map.of("verified", 0, "self_signed", 1, "unverified", 2, "failed", 3);

    /** The attested ids that device properties add, by name, with their tags and properties. */
    static final String[][] ATTESTED_IDS = {
        {"brand", "710", "ro.product.brand"},
        {"device", "711", "ro.product.device"},
        {"product", "712", "ro.product.name"},
        {"manufacturer", "716", "ro.product.manufacturer"},
        {"model", "717", "ro.product.model"},
    };

    /** The harness's app (DeviceContext) has version code 42. */
    static final int DEFAULT_APP_VERSION = 42;

    final JSONObject section;

    private DeviceAttestation(JSONObject section) {
        this.section = section;
    }

    /** The device's attestation, or null when it has no keystore ("none" or no section). */
    static DeviceAttestation current() {
        JSONObject section = Framework.description().optJSONObject(SECTION);
        if (section == null || section.optString("securityLevel", "tee").equals("none")) {
            return null;
        }
        return new DeviceAttestation(section);
    }

    /** The best level the device has: "strongbox" devices have a TEE as well. */
    Level bestLevel() {
        switch (section.optString("securityLevel", "tee")) {
            case "strongbox":
                return Level.STRONGBOX;
            case "software":
                return Level.SOFTWARE;
            default:
                return Level.TEE;
        }
    }

    Level levelFor(boolean strongBoxRequested) {
        Level best = bestLevel();
        if (strongBoxRequested) return best == Level.STRONGBOX ? best : null;
        return best == Level.STRONGBOX ? Level.TEE : best;
    }

    String failure() {
        Object value = section.opt("throws");
        if (value == null || Boolean.FALSE.equals(value)) return null;
        return value instanceof String ? (String) value : "key generation failed";
    }

    /** Whether the device can attest its ids (device properties) at all. */
    boolean attestsIds() {
        return section.optBoolean("deviceIds", true);
    }

    long slowMillis() {
        return Math.max(0L, section.optLong("slow", 0L));
    }

    /** The attestation version: KeyMint's for Android 12 and later, Keymaster 4's before. */
    int attestationVersion() {
        int sdk = Framework.sdk();
        int byRelease = sdk >= 34 ? 300 : sdk == 33 ? 200 : sdk >= 31 ? 100 : sdk >= 29 ? 4 : 3;
        return section.optInt("version", byRelease);
    }

    /** Keymaster 4 and 4.1 report 4 and 41; KeyMint the attestation version. */
    int keymasterVersion() {
        int version = attestationVersion();
        return version == 3 ? 4 : version == 4 ? 41 : version;
    }

    boolean deviceLocked() {
        return section.optBoolean("locked", true);
    }

    int bootState() {
        Integer state = BOOT_STATES.get(section.optString("bootState", "verified"));
        if (state == null) {
            throw new IllegalArgumentException(
                    "\"bootState\" is not one of " + BOOT_STATES.keySet());
        }
        return state;
    }

    byte[] verifiedBootKey() {
        return hexOr("verifiedBootKey", sha256(fingerprint() + "/boot-key"));
    }

    byte[] verifiedBootHash() {
        return hexOr("verifiedBootHash", sha256(fingerprint() + "/vbmeta"));
    }

    /** "14" is 140000, "8.1.0" 80100. */
    int osVersion() {
        if (section.has("osVersion")) return section.optInt("osVersion");
        String[] parts = Framework.buildProperty("ro.build.version.release", "0").split("\\.");
        int value = 0;
        for (int i = 0; i < 3; i++) {
            value = value * 100 + (i < parts.length ? parseOrZero(parts[i]) : 0);
        }
        return value;
    }

    /** YYYYMM of ro.build.version.security_patch. */
    int osPatchLevel() {
        if (section.has("osPatchLevel")) return section.optInt("osPatchLevel");
        return patchLevel(Framework.buildProperty("ro.build.version.security_patch", ""), false);
    }

    /** YYYYMMDD of ro.vendor.build.security_patch, else of the OS's. */
    int vendorPatchLevel() {
        if (section.has("vendorPatchLevel")) return section.optInt("vendorPatchLevel");
        return patchLevel(vendorPatch(), true);
    }

    int bootPatchLevel() {
        if (section.has("bootPatchLevel")) return section.optInt("bootPatchLevel");
        return patchLevel(vendorPatch(), true);
    }

    String packageName() {
        return app().optString("packageName", Packages.ownName());
    }

    int appVersion() {
        return app().optInt("version", DEFAULT_APP_VERSION);
    }

    /** SHA-256 digests of the app's signing certificates; by default that of its name. */
    List<byte[]> signingDigests() {
        List<byte[]> digests = new ArrayList<>();
        JSONArray given = app().optJSONArray("signingDigests");
        if (given == null) {
            digests.add(sha256(packageName()));
            return digests;
        }
        for (int i = 0; i < given.length(); i++) digests.add(hex(given.optString(i)));
        return digests;
    }

    /** The ids attested with device properties, by tag, in tag order; null values left out. */
    Map<Integer, String> attestedIds() {
        JSONObject given = section.optJSONObject("attested");
        Map<Integer, String> ids = new LinkedHashMap<>();
        for (String[] id : ATTESTED_IDS) {
            String value = given != null && given.has(id[0])
                    ? (given.isNull(id[0]) ? null : given.optString(id[0]))
                    : Framework.buildProperty(id[2], null);
            if (value != null) ids.put(Integer.parseInt(id[1]), value);
        }
        return ids;
    }

    private JSONObject app() {
        JSONObject app = section.optJSONObject("app");
        return app != null ? app : new JSONObject();
    }

    private static String vendorPatch() {
        return Framework.buildProperty("ro.vendor.build.security_patch",
                Framework.buildProperty("ro.build.version.security_patch", ""));
    }

    private static String fingerprint() {
        return Framework.buildProperty("ro.build.fingerprint", "");
    }

    private byte[] hexOr(String key, byte[] fallback) {
        return section.has(key) ? hex(section.optString(key)) : fallback;
    }

    /** "2024-05-05" as 202405 or 20240505; 0 when the text is no date. */
    static int patchLevel(String date, boolean withDay) {
        String digits = date.replace("-", "");
        if (!digits.matches("\\d{8}")) return 0;
        return Integer.parseInt(withDay ? digits : digits.substring(0, 6));
    }

    private static int parseOrZero(String text) {
        try {
            return Integer.parseInt(text.trim());
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    static byte[] hex(String text) {
        if (text.length() % 2 != 0 || !text.matches("[0-9a-fA-F]*")) {
            throw new IllegalArgumentException("not hex: " + text);
        }
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    static byte[] sha256(String text) {
        try {
            return MessageDigest.getInstance("SHA-256")
                    .digest(text.getBytes(StandardCharsets.UTF_8));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }
}
