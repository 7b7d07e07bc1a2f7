package quillmar.standins.keystore;

import android.security.keystore.KeyGenParameterSpec;
import android.security.keystore.StrongBoxUnavailableException;
import java.io.IOException;
import java.security.GeneralSecurityException;
import java.security.InvalidAlgorithmParameterException;
import java.security.InvalidParameterException;
import java.security.KeyPair;
import java.security.KeyPairGeneratorSpi;
import java.security.ProviderException;
import java.security.SecureRandom;
import java.security.cert.X509Certificate;
import java.security.spec.AlgorithmParameterSpec;
import java.security.spec.ECGenParameterSpec;
import java.util.Set;
import org.bouncycastle.cert.X509v3CertificateBuilder;
import org.bouncycastle.cert.jcajce.JcaX509v3CertificateBuilder;
import quillmar.standins.keystore.DeviceAttestation.Level;

/**
 * EC P-256 keys in the stand-in keystore, as the device's framework description says it makes
 * them: at its security level (StrongBox only where it has one, else
 * StrongBoxUnavailableException), after "slow" milliseconds, or failing with a
 * ProviderException where it "throws" or where device properties are asked of a device that
 * cannot attest its ids. A key with an attestation challenge gets an attestation
 * chain; one without gets a self-signed certificate, as on the platform.
 */
public final class StandInKeyPairGenerator extends KeyPairGeneratorSpi {
    /** The platform's limit on the challenge's length. */
    static final int MAX_CHALLENGE_BYTES = 128;
    private static final Set<String> P256_NAMES = Set.of("secp256r1", "prime256v1", "P-256");

    private KeyGenParameterSpec spec;

    public StandInKeyPairGenerator() {}

    @Override
    public void initialize(int keySize, SecureRandom random) {
        throw new InvalidParameterException("the keystore needs a KeyGenParameterSpec");
    }

    @Override
    public void initialize(AlgorithmParameterSpec params, SecureRandom random)
            throws InvalidAlgorithmParameterException {
        if (!(params instanceof KeyGenParameterSpec)) {
            throw new InvalidAlgorithmParameterException("not a KeyGenParameterSpec: " + params);
        }
        KeyGenParameterSpec given = (KeyGenParameterSpec) params;
        AlgorithmParameterSpec curve = given.getAlgorithmParameterSpec();
        if (curve != null && !(curve instanceof ECGenParameterSpec
                && P256_NAMES.contains(((ECGenParameterSpec) curve).getName()))) {
            throw new InvalidAlgorithmParameterException("the stand-in makes P-256 keys only");
        }
        spec = given;
    }

    @Override
    public KeyPair generateKeyPair() {
        if (spec == null) throw new IllegalStateException("not initialized");
        DeviceAttestation device = DeviceAttestation.current();
        if (device == null) throw new ProviderException("the device has no keystore");
        pause(device.slowMillis());
        String failure = device.failure();
        if (failure != null) throw new ProviderException(failure);
        Level level = device.levelFor(spec.isStrongBoxBacked());
        if (level == null) throw new StrongBoxUnavailableException("the device has no StrongBox");
        if (spec.isDevicePropertiesAttestationIncluded() && !device.attestsIds()) {
            throw new ProviderException("the device cannot attest its ids");
        }
        byte[] challenge = spec.getAttestationChallenge();
        if (challenge != null && challenge.length > MAX_CHALLENGE_BYTES) {
            throw new ProviderException("the attestation challenge is longer than "
                    + MAX_CHALLENGE_BYTES + " bytes");
        }
        try {
            KeyPair pair = AttestationRoot.ecKeyPair();
            X509Certificate[] chain = challenge != null
                    ? AttestationChain.make(device, level, spec, pair.getPublic())
                    : new X509Certificate[] {selfSigned(pair)};
            AndroidKeyStoreProvider.store(spec.getKeystoreAlias(),
                    new AndroidKeyStoreProvider.Entry(pair.getPrivate(), chain));
            return pair;
        } catch (GeneralSecurityException | IOException e) {
            throw new ProviderException("cannot make the key's certificates", e);
        }
    }

    private X509Certificate selfSigned(KeyPair pair) throws GeneralSecurityException {
        X509v3CertificateBuilder builder = new JcaX509v3CertificateBuilder(
                spec.getCertificateSubject(), spec.getCertificateSerialNumber(),
                spec.getCertificateNotBefore(), spec.getCertificateNotAfter(),
                spec.getCertificateSubject(), pair.getPublic());
        return AttestationRoot.sign(builder, pair.getPrivate());
    }

    /** A slow keystore blocks its caller, interrupted or not, as a binder call does. */
    private static void pause(long millis) {
        long end = System.nanoTime() + millis * 1_000_000L;
        boolean interrupted = false;
        for (long left = millis; left > 0; left = (end - System.nanoTime()) / 1_000_000L) {
            try {
                Thread.sleep(left);
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }
}
