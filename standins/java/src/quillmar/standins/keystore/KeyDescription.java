package quillmar.standins.keystore;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import org.bouncycastle.asn1.ASN1Boolean;
import org.bouncycastle.asn1.ASN1Encodable;
import org.bouncycastle.asn1.ASN1EncodableVector;
import org.bouncycastle.asn1.ASN1Encoding;
import org.bouncycastle.asn1.ASN1Enumerated;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.DERNull;
import org.bouncycastle.asn1.DEROctetString;
import org.bouncycastle.asn1.DERSequence;
import org.bouncycastle.asn1.DERSet;
import org.bouncycastle.asn1.DERTaggedObject;
import quillmar.standins.keystore.DeviceAttestation.Level;

/**
 * The key description extension of an attestation leaf, in the schema the platform documents:
 * version, both security levels, the challenge, an empty unique id, and the software- and
 * hardware-enforced authorization lists, each a sequence of explicitly tagged fields in tag
 * order. A software-level key has every field in the software list.
 */
final class KeyDescription {
    static final ASN1ObjectIdentifier OID = new ASN1ObjectIdentifier("1.3.6.1.4.1.11129.2.1.17");

    // Authorization tags and the KeyMint values of an EC P-256 signing key.
    private static final int PURPOSE = 1;
    private static final int ALGORITHM = 2;
    private static final int KEY_SIZE = 3;
    private static final int DIGEST = 5;
    private static final int EC_CURVE = 10;
    private static final int NO_AUTH_REQUIRED = 503;
    private static final int CREATION_DATE_TIME = 701;
    private static final int ORIGIN = 702;
    private static final int ROOT_OF_TRUST = 704;
    private static final int OS_VERSION = 705;
    private static final int OS_PATCH_LEVEL = 706;
    private static final int ATTESTATION_APPLICATION_ID = 709;
    private static final int VENDOR_PATCH_LEVEL = 718;
    private static final int BOOT_PATCH_LEVEL = 719;
    private static final int PURPOSE_SIGN = 2;
    private static final int ALGORITHM_EC = 3;
    private static final int DIGEST_SHA_2_256 = 4;
    private static final int CURVE_P_256 = 1;
    private static final int ORIGIN_GENERATED = 0;

    private KeyDescription() {}

    static byte[] encode(DeviceAttestation device, Level level, byte[] challenge,
            boolean withDeviceIds, long creationMillis) throws IOException {
        ASN1EncodableVector software = new ASN1EncodableVector();
        ASN1EncodableVector hardware = new ASN1EncodableVector();
        ASN1EncodableVector enforced = level == Level.SOFTWARE ? software : hardware;
        // Each list in tag order: the software list holds only 701 and 709 otherwise.
        tagged(enforced, PURPOSE, new DERSet(new ASN1Integer(PURPOSE_SIGN)));
        tagged(enforced, ALGORITHM, new ASN1Integer(ALGORITHM_EC));
        tagged(enforced, KEY_SIZE, new ASN1Integer(256));
        tagged(enforced, DIGEST, new DERSet(new ASN1Integer(DIGEST_SHA_2_256)));
        tagged(enforced, EC_CURVE, new ASN1Integer(CURVE_P_256));
        tagged(enforced, NO_AUTH_REQUIRED, DERNull.INSTANCE);
        tagged(software, CREATION_DATE_TIME, new ASN1Integer(creationMillis));
        tagged(enforced, ORIGIN, new ASN1Integer(ORIGIN_GENERATED));
        tagged(enforced, ROOT_OF_TRUST, rootOfTrust(device));
        tagged(enforced, OS_VERSION, new ASN1Integer(device.osVersion()));
        tagged(enforced, OS_PATCH_LEVEL, new ASN1Integer(device.osPatchLevel()));
        tagged(software, ATTESTATION_APPLICATION_ID,
                new DEROctetString(applicationId(device).getEncoded(ASN1Encoding.DER)));
        if (withDeviceIds) {
            for (Map.Entry<Integer, String> id : device.attestedIds().entrySet()) {
                tagged(enforced, id.getKey(),
                        new DEROctetString(id.getValue().getBytes(StandardCharsets.UTF_8)));
            }
        }
        tagged(enforced, VENDOR_PATCH_LEVEL, new ASN1Integer(device.vendorPatchLevel()));
        tagged(enforced, BOOT_PATCH_LEVEL, new ASN1Integer(device.bootPatchLevel()));

        ASN1EncodableVector description = new ASN1EncodableVector();
        description.add(new ASN1Integer(device.attestationVersion()));
        description.add(new ASN1Enumerated(level.value));
        description.add(new ASN1Integer(device.keymasterVersion()));
        description.add(new ASN1Enumerated(level.value));
        description.add(new DEROctetString(challenge));
        description.add(new DEROctetString(new byte[0]));
        description.add(new DERSequence(software));
        description.add(new DERSequence(hardware));
        return new DERSequence(description).getEncoded(ASN1Encoding.DER);
    }

    private static void tagged(ASN1EncodableVector list, int tag, ASN1Encodable value) {
        list.add(new DERTaggedObject(true, tag, value));
    }

    private static DERSequence rootOfTrust(DeviceAttestation device) {
        ASN1EncodableVector root = new ASN1EncodableVector();
        root.add(new DEROctetString(device.verifiedBootKey()));
        root.add(ASN1Boolean.getInstance(device.deviceLocked()));
        root.add(new ASN1Enumerated(device.bootState()));
        root.add(new DEROctetString(device.verifiedBootHash()));
        return new DERSequence(root);
    }

    /** The app's package with its version, and its signing certificates' digests. */
    private static DERSequence applicationId(DeviceAttestation device) {
        ASN1EncodableVector packageInfo = new ASN1EncodableVector();
        packageInfo.add(new DEROctetString(device.packageName().getBytes(StandardCharsets.UTF_8)));
        packageInfo.add(new ASN1Integer(device.appVersion()));
        ASN1EncodableVector digests = new ASN1EncodableVector();
        for (byte[] digest : device.signingDigests()) digests.add(new DEROctetString(digest));
        ASN1EncodableVector id = new ASN1EncodableVector();
        id.add(new DERSet(new DERSequence(packageInfo)));
        id.add(new DERSet(digests));
        return new DERSequence(id);
    }
}
