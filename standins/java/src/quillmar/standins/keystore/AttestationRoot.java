package quillmar.standins.keystore;

import java.io.IOException;
import java.io.InputStream;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.PrivateKey;
import java.security.SecureRandom;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.security.spec.ECGenParameterSpec;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;
import java.util.Date;
import java.util.EnumMap;
import java.util.Map;
import javax.security.auth.x500.X500Principal;
import org.bouncycastle.asn1.x509.BasicConstraints;
import org.bouncycastle.asn1.x509.Extension;
import org.bouncycastle.asn1.x509.KeyUsage;
import org.bouncycastle.cert.CertIOException;
import org.bouncycastle.cert.X509v3CertificateBuilder;
import org.bouncycastle.cert.jcajce.JcaX509CertificateConverter;
import org.bouncycastle.cert.jcajce.JcaX509v3CertificateBuilder;
import org.bouncycastle.operator.OperatorCreationException;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import quillmar.standins.keystore.DeviceAttestation.Level;

/**
 * The root that the stand-in's attestation chains end in, and one attestation key per security
 * level under it, made once per process as a phone's are made once at the factory. The root is
 * the test's: the folder that the system property quillmar.attestationRoot names holds its
 * certificate (root.pem) and PKCS#8 private key (root-key.pem); without it the process makes
 * its own.
 */
final class AttestationRoot {
    static final String PROPERTY = "quillmar.attestationRoot";
    private static final long DAY_MILLIS = 24L * 60 * 60 * 1000;

    private static AttestationRoot instance;

    final X509Certificate certificate;
    private final PrivateKey key;
    private final Map<Level, Signer> attestationKeys = new EnumMap<>(Level.class);

    /** A key and the certificate that names it. */
    static final class Signer {
        final X509Certificate certificate;
        final PrivateKey key;

        Signer(X509Certificate certificate, PrivateKey key) {
            this.certificate = certificate;
            this.key = key;
        }
    }

    private AttestationRoot(X509Certificate certificate, PrivateKey key) {
        this.certificate = certificate;
        this.key = key;
    }

    static synchronized AttestationRoot get() throws GeneralSecurityException, IOException {
        if (instance == null) {
            String folder = System.getProperty(PROPERTY);
            instance = folder == null || folder.isEmpty() ? made() : read(Paths.get(folder));
        }
        return instance;
    }

    synchronized Signer attestationKey(Level level) throws GeneralSecurityException, IOException {
        Signer signer = attestationKeys.get(level);
        if (signer == null) {
            KeyPair pair = ecKeyPair();
            X500Principal subject = new X500Principal(
                    "CN=Quillmar Stand-in Attestation Key, T=" + level.name());
            Date now = new Date();
            X509v3CertificateBuilder builder = new JcaX509v3CertificateBuilder(
                    certificate.getSubjectX500Principal(), serial(),
                    new Date(now.getTime() - DAY_MILLIS),
                    new Date(now.getTime() + 3650 * DAY_MILLIS),
                    subject, pair.getPublic());
            caExtensions(builder);
            signer = new Signer(sign(builder, key), pair.getPrivate());
            attestationKeys.put(level, signer);
        }
        return signer;
    }

    private static AttestationRoot read(Path folder) throws GeneralSecurityException, IOException {
        X509Certificate certificate;
        try (InputStream in = Files.newInputStream(folder.resolve("root.pem"))) {
            certificate = (X509Certificate)
                    CertificateFactory.getInstance("X.509").generateCertificate(in);
        }
        String pem = Files.readString(folder.resolve("root-key.pem"), StandardCharsets.US_ASCII);
        byte[] der = Base64.getMimeDecoder().decode(
                pem.replaceAll("-----(BEGIN|END) PRIVATE KEY-----", ""));
        String algorithm = certificate.getPublicKey().getAlgorithm();
        PrivateKey key =
                KeyFactory.getInstance(algorithm).generatePrivate(new PKCS8EncodedKeySpec(der));
        return new AttestationRoot(certificate, key);
    }

    private static AttestationRoot made() throws GeneralSecurityException, IOException {
        KeyPair pair = ecKeyPair();
        X500Principal subject = new X500Principal("CN=Quillmar Stand-in Attestation Root");
        Date now = new Date();
        X509v3CertificateBuilder builder = new JcaX509v3CertificateBuilder(subject, serial(),
                new Date(now.getTime() - DAY_MILLIS), new Date(now.getTime() + 7300 * DAY_MILLIS),
                subject, pair.getPublic());
        caExtensions(builder);
        return new AttestationRoot(sign(builder, pair.getPrivate()), pair.getPrivate());
    }

    static KeyPair ecKeyPair() throws GeneralSecurityException {
        KeyPairGenerator generator = KeyPairGenerator.getInstance("EC", "SunEC");
        generator.initialize(new ECGenParameterSpec("secp256r1"));
        return generator.generateKeyPair();
    }

    private static void caExtensions(X509v3CertificateBuilder builder) throws CertIOException {
        builder.addExtension(Extension.basicConstraints, true, new BasicConstraints(true));
        builder.addExtension(Extension.keyUsage, true, new KeyUsage(KeyUsage.keyCertSign));
    }

    static X509Certificate sign(X509v3CertificateBuilder builder, PrivateKey signer)
            throws GeneralSecurityException {
        String algorithm =
                signer.getAlgorithm().equals("RSA") ? "SHA256withRSA" : "SHA256withECDSA";
        try {
            return new JcaX509CertificateConverter().getCertificate(
                    builder.build(new JcaContentSignerBuilder(algorithm).build(signer)));
        } catch (OperatorCreationException e) {
            throw new GeneralSecurityException(e);
        }
    }

    static BigInteger serial() {
        return new BigInteger(127, new SecureRandom()).setBit(120);
    }
}
