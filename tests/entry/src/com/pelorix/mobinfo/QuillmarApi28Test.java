package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.os.Build;
import java.io.ByteArrayInputStream;
import java.nio.file.Paths;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.Base64;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.bouncycastle.asn1.ASN1Encodable;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.ASN1OctetString;
import org.bouncycastle.asn1.ASN1Sequence;
import org.bouncycastle.asn1.ASN1TaggedObject;
import org.json.JSONObject;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import quillmar.harness.DeviceContext;
import quillmar.harness.PayloadOpener;
import quillmar.standins.Framework;

/**
 * The entry class on Android 9, in a JVM of its own since the release is fixed once Build
 * loads: the keystore is Keymaster 4's, and no device properties are asked for, so none are
 * attested even where the device would give them.
 */
class QuillmarApi28Test {
    @BeforeAll
    static void android9() throws Exception {
        Framework.install(new JSONObject().put("sdk", 28).put("attestation",
                new JSONObject().put("attested", new JSONObject().put("model", "P-9"))));
        PxMobHelper.load();
    }

    @Test
    void theKeyIsAttestedWithoutDeviceProperties() throws Exception {
        assertEquals(28, Build.VERSION.SDK_INT);
        CountDownLatch done = new CountDownLatch(1);
        byte[][] payload = new byte[1][];
        Quillmar quillmar = new Quillmar(new DeviceContext(), new TestConfig());
        quillmar.collect(new byte[] {1, 2, 3}, bytes -> {
            payload[0] = bytes;
            done.countDown();
        });
        assertTrue(done.await(60, TimeUnit.SECONDS));
        PayloadOpener opener = new PayloadOpener(
                PayloadOpener.readPrivateKey(Paths.get(System.getProperty("quillmar.privateKey"))),
                System.getProperty("quillmar.ivText"));
        JSONObject entry =
                new JSONObject(opener.open(payload[0]).text).getJSONObject("attestation");
        byte[] der = Base64.getDecoder().decode(entry.getJSONArray("chain").getString(0));
        X509Certificate leaf = (X509Certificate) CertificateFactory.getInstance("X.509")
                .generateCertificate(new ByteArrayInputStream(der));
        ASN1Sequence description = ASN1Sequence.getInstance(ASN1OctetString.getInstance(
                leaf.getExtensionValue("1.3.6.1.4.1.11129.2.1.17")).getOctets());
        assertEquals(3, ASN1Integer.getInstance(description.getObjectAt(0)).intValueExact());
        assertEquals(4, ASN1Integer.getInstance(description.getObjectAt(2)).intValueExact());
        for (ASN1Encodable field : ASN1Sequence.getInstance(description.getObjectAt(7))) {
            int tag = ASN1TaggedObject.getInstance(field).getTagNo();
            assertFalse(tag >= 710 && tag <= 717, "attested id " + tag + " at API 28");
        }
    }
}
