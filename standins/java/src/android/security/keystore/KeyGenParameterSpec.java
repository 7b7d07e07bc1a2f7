package android.security.keystore;

import java.math.BigInteger;
import java.security.spec.AlgorithmParameterSpec;
import java.util.Date;
import javax.security.auth.x500.X500Principal;

/**
 * The parameters of a key made in the AndroidKeyStore provider: the part that key attestation
 * uses. The certificate defaults are the platform's: subject "CN=fake", serial 1, valid from
 * the epoch to 2048-01-01.
 */
public final class KeyGenParameterSpec implements AlgorithmParameterSpec {
    private static final Date DEFAULT_NOT_BEFORE = new Date(0L);
    private static final Date DEFAULT_NOT_AFTER = new Date(2461449600000L);

    private final String alias;
    private final int purposes;
    private final AlgorithmParameterSpec algorithmSpec;
    private final String[] digests;
    private final byte[] attestationChallenge;
    private final boolean strongBoxBacked;
    private final boolean devicePropertiesIncluded;

    private KeyGenParameterSpec(Builder builder) {
        alias = builder.alias;
        purposes = builder.purposes;
        algorithmSpec = builder.algorithmSpec;
        digests = builder.digests.clone();
        attestationChallenge = builder.attestationChallenge == null
                ? null : builder.attestationChallenge.clone();
        strongBoxBacked = builder.strongBoxBacked;
        devicePropertiesIncluded = builder.devicePropertiesIncluded;
    }

    public String getKeystoreAlias() {
        return alias;
    }

    public int getPurposes() {
        return purposes;
    }

    public AlgorithmParameterSpec getAlgorithmParameterSpec() {
        return algorithmSpec;
    }

    public String[] getDigests() {
        return digests.clone();
    }

    public byte[] getAttestationChallenge() {
        return attestationChallenge == null ? null : attestationChallenge.clone();
    }

    public boolean isStrongBoxBacked() {
        return strongBoxBacked;
    }

    public boolean isDevicePropertiesAttestationIncluded() {
        return devicePropertiesIncluded;
    }

    public X500Principal getCertificateSubject() {
        return new X500Principal("CN=fake");
    }

    public BigInteger getCertificateSerialNumber() {
        return BigInteger.ONE;
    }

    public Date getCertificateNotBefore() {
        return new Date(DEFAULT_NOT_BEFORE.getTime());
    }

    public Date getCertificateNotAfter() {
        return new Date(DEFAULT_NOT_AFTER.getTime());
    }

    public static final class Builder {
        private final String alias;
        private final int purposes;
        private AlgorithmParameterSpec algorithmSpec;
        private String[] digests = new String[0];
        private byte[] attestationChallenge;
        private boolean strongBoxBacked;
        private boolean devicePropertiesIncluded;

        public Builder(String keystoreAlias, int purposes) {
            if (keystoreAlias.isEmpty()) throw new IllegalArgumentException("empty alias");
            this.alias = keystoreAlias;
            this.purposes = purposes;
        }

        public KeyGenParameterSpec build() {
            return new KeyGenParameterSpec(this);
        }

        public Builder setAlgorithmParameterSpec(AlgorithmParameterSpec spec) {
            if (spec == null) throw new NullPointerException("spec == null");
            algorithmSpec = spec;
            return this;
        }

        public Builder setDigests(String... values) {
            digests = values.clone();
            return this;
        }

        public Builder setAttestationChallenge(byte[] challenge) {
            attestationChallenge = challenge == null ? null : challenge.clone();
            return this;
        }

        public Builder setIsStrongBoxBacked(boolean value) {
            strongBoxBacked = value;
            return this;
        }

        public Builder setDevicePropertiesAttestationIncluded(boolean value) {
            devicePropertiesIncluded = value;
            return this;
        }
    }
}
