package quillmar.standins.keystore;

import android.security.keystore.KeyGenParameterSpec;
import java.io.IOException;
import java.security.GeneralSecurityException;
import java.security.PublicKey;
import java.security.cert.X509Certificate;
import org.bouncycastle.asn1.x509.Extension;
import org.bouncycastle.asn1.x509.KeyUsage;
import org.bouncycastle.cert.X509v3CertificateBuilder;
import org.bouncycastle.cert.jcajce.JcaX509v3CertificateBuilder;
import quillmar.standins.keystore.AttestationRoot.Signer;
import quillmar.standins.keystore.DeviceAttestation.Level;

/**
 * The certificate chain of a generated key, leaf first: the leaf certifies the key with the
 * key parameters' subject, serial and validity and carries the key description; the level's attestation
 * key signs it; the root signs that one and itself.
 */
final class AttestationChain {
    private AttestationChain() {}

    static X509Certificate[] make(DeviceAttestation device, Level level, KeyGenParameterSpec spec,
            PublicKey key) throws GeneralSecurityException, IOException {
        AttestationRoot root = AttestationRoot.get();
        Signer attestationKey = root.attestationKey(level);
        X509v3CertificateBuilder leaf = new JcaX509v3CertificateBuilder(
                attestationKey.certificate.getSubjectX500Principal(),
                spec.getCertificateSerialNumber(), spec.getCertificateNotBefore(),
                spec.getCertificateNotAfter(), spec.getCertificateSubject(), key);
        leaf.addExtension(Extension.keyUsage, true, new KeyUsage(KeyUsage.digitalSignature));
        boolean withDeviceIds = spec.isDevicePropertiesAttestationIncluded();
        leaf.addExtension(KeyDescription.OID, false, KeyDescription.encode(device, level,
                spec.getAttestationChallenge(), withDeviceIds, System.currentTimeMillis()));
        return new X509Certificate[] {
            AttestationRoot.sign(leaf, attestationKey.key), attestationKey.certificate,
            root.certificate,
        };
    }
}
