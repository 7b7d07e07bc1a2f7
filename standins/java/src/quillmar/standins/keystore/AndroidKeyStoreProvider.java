package quillmar.standins.keystore;

import java.security.PrivateKey;
import java.security.Provider;
import java.security.Security;
import java.security.cert.Certificate;
import java.util.Collections;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The JCA provider "AndroidKeyStore" of a device with a keystore: a KeyStore of the keys made
 * in this process and a KeyPairGenerator "EC" whose keys come with an attestation chain.
 * Installed while the framework description has an "attestation" section other than
 * {"securityLevel": "none"}, as the platform installs it at the app's start.
 */
public final class AndroidKeyStoreProvider extends Provider {
    private static final long serialVersionUID = 1L;
    public static final String NAME = "AndroidKeyStore";

    /** A key in the store and its chain, leaf first. */
    static final class Entry {
        final PrivateKey key;
        final Certificate[] chain;

        Entry(PrivateKey key, Certificate[] chain) {
            this.key = key;
            this.chain = chain;
        }
    }

    /** The process's keys by alias, as the device's keystore holds them for the app. */
    static final Map<String, Entry> KEYS = new ConcurrentHashMap<>();

    private AndroidKeyStoreProvider() {
        super(NAME, "1.0", "stand-in of the platform's keystore provider");
        put("KeyStore.AndroidKeyStore", StandInKeyStore.class.getName());
        put("KeyPairGenerator.EC", StandInKeyPairGenerator.class.getName());
    }

    /** Installs or removes the provider as the current framework description says. */
    public static synchronized void sync() {
        Security.removeProvider(NAME);
        if (DeviceAttestation.current() != null) {
            Security.addProvider(new AndroidKeyStoreProvider());
        }
    }

    private static final AtomicInteger MADE = new AtomicInteger();

    static void store(String alias, Entry entry) {
        KEYS.put(alias, entry);
        MADE.incrementAndGet();
    }

    /** How many keys were made in this process, for the tests. */
    public static int keysMade() {
        return MADE.get();
    }

    /** The aliases of the keys the store holds, for the tests. */
    public static Set<String> aliases() {
        return Collections.unmodifiableSet(KEYS.keySet());
    }
}
