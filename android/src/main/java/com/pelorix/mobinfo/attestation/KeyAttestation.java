package com.pelorix.mobinfo.attestation;

import android.annotation.TargetApi;
import android.content.Context;
import android.content.pm.PackageManager;
import android.os.Build;
import android.security.keystore.KeyGenParameterSpec;
import android.security.keystore.KeyProperties;
import android.security.keystore.StrongBoxUnavailableException;
import java.io.IOException;
import java.security.GeneralSecurityException;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.KeyStoreException;
import java.security.NoSuchAlgorithmException;
import java.security.NoSuchProviderException;
import java.security.ProviderException;
import java.security.cert.Certificate;
import java.security.spec.ECGenParameterSpec;
import java.util.Base64;
import java.util.UUID;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Future;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The document's "attestation" entry: the certificate chain of a fresh EC P-256 key that the
 * device's keystore made with the server's challenge, leaf first, each certificate as padded
 * Base64 of its DER; or {"error": "unsupported" | "timeout" | "failed"}. The key is made in
 * StrongBox where the device has one (in the TEE when StrongBox refuses), with the device's
 * properties from Android 12 where it can attest them, and deleted once its chain is read.
 */
public final class KeyAttestation {
    public static final String KEY = "attestation";
    public static final String UNSUPPORTED = "unsupported";
    public static final String TIMEOUT = "timeout";
    public static final String FAILED = "failed";

    static final String PROVIDER = "AndroidKeyStore";
    static final String CURVE = "secp256r1";
    private static final String ALIAS_PREFIX = "quillmar-attestation-";
    /** Keystore calls still stuck past their budget that may hold a thread each. */
    private static final int MAX_THREADS = 2;

    /**
     * Key generation runs on threads of its own, so that a keystore that never answers costs
     * its caller no more than the budget. A thread that has nothing to do ends after a while.
     */
    private static final ThreadPoolExecutor KEYSTORE_THREADS = new ThreadPoolExecutor(
            0, MAX_THREADS, 30, TimeUnit.SECONDS, new SynchronousQueue<>(), task -> {
                Thread thread = new Thread(task, "quillmar-attestation");
                thread.setDaemon(true);
                return thread;
            });

    /** A keystore call that could not give a chain, with the kind of error it reports. */
    static final class Unattested extends Exception {
        private static final long serialVersionUID = 1L;
        final String kind;

        Unattested(String kind, String message) {
            super(message);
            this.kind = kind;
        }
    }

    private KeyAttestation() {}

    /** The entry for challenge, waiting at most budgetMillis for the keystore. */
    public static JSONObject entry(Context context, byte[] challenge, long budgetMillis) {
        if (budgetMillis <= 0) {
            // No time to wait: a fast keystore would otherwise win the race now and then.
            return error(TIMEOUT);
        }
        Future<JSONArray> chain;
        try {
            chain = KEYSTORE_THREADS.submit(() -> attestedChain(context, challenge));
        } catch (RejectedExecutionException e) {
            // Every keystore thread is still waiting for an earlier call.
            return error(TIMEOUT);
        }
        try {
            return new JSONObject().put("chain", chain.get(budgetMillis, TimeUnit.MILLISECONDS));
        } catch (TimeoutException e) {
            // The thread finishes the call on its own and deletes the key.
            return error(TIMEOUT);
        } catch (ExecutionException e) {
            return error(kindOf(e.getCause()));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return error(TIMEOUT);
        } catch (JSONException e) {
            return error(FAILED);
        }
    }

    static String kindOf(Throwable failure) {
        if (failure instanceof Unattested) return ((Unattested) failure).kind;
        if (failure instanceof NoSuchProviderException
                || failure instanceof NoSuchAlgorithmException
                || failure instanceof KeyStoreException) {
            return UNSUPPORTED;
        }
        return FAILED;
    }

    static JSONObject error(String kind) {
        JSONObject entry = new JSONObject();
        try {
            entry.put("error", kind);
        } catch (JSONException e) {
            // A string under a non-null key is always accepted.
        }
        return entry;
    }

    /** Makes the key, reads its chain and deletes the key, whatever happened between. */
    static JSONArray attestedChain(Context context, byte[] challenge)
            throws GeneralSecurityException, IOException, Unattested {
        KeyStore keyStore = KeyStore.getInstance(PROVIDER);
        keyStore.load(null);
        KeyPairGenerator generator =
                KeyPairGenerator.getInstance(KeyProperties.KEY_ALGORITHM_EC, PROVIDER);
        String alias = ALIAS_PREFIX + UUID.randomUUID();
        try {
            generate(generator, alias, challenge, hasStrongBox(context));
            Certificate[] chain = keyStore.getCertificateChain(alias);
            if (chain == null || chain.length < 2) {
                // A lone self-signed certificate: the keystore does not attest.
                throw new Unattested(UNSUPPORTED, "no attestation chain");
            }
            JSONArray encoded = new JSONArray();
            for (Certificate certificate : chain) {
                encoded.put(Base64.getEncoder().encodeToString(certificate.getEncoded()));
            }
            return encoded;
        } finally {
            deleteQuietly(keyStore, alias);
        }
    }

    /**
     * StrongBox where the device lists it, else the TEE; with the device's properties from
     * Android 12, else without: the platform refuses the key with a ProviderException where
     * the device cannot attest its ids.
     */
    private static void generate(KeyPairGenerator generator, String alias, byte[] challenge,
            boolean strongBox) throws GeneralSecurityException {
        boolean deviceProperties = Build.VERSION.SDK_INT >= Build.VERSION_CODES.S;
        while (true) {
            try {
                generator.initialize(spec(alias, challenge, strongBox, deviceProperties));
                generator.generateKeyPair();
                return;
            } catch (StrongBoxUnavailableException e) {
                if (!strongBox) throw e;
                strongBox = false;
            } catch (ProviderException e) {
                if (!deviceProperties) throw e;
                deviceProperties = false;
            }
        }
    }

    static KeyGenParameterSpec spec(String alias, byte[] challenge, boolean strongBox,
            boolean deviceProperties) {
        KeyGenParameterSpec.Builder builder =
                new KeyGenParameterSpec.Builder(alias, KeyProperties.PURPOSE_SIGN)
                        .setAlgorithmParameterSpec(new ECGenParameterSpec(CURVE))
                        .setDigests(KeyProperties.DIGEST_SHA256)
                        .setAttestationChallenge(challenge)
                        .setIsStrongBoxBacked(strongBox);
        if (deviceProperties && Build.VERSION.SDK_INT >= Build.VERSION_CODES.S) {
            Api31Impl.includeDeviceProperties(builder);
        }
        return builder.build();
    }

    private static boolean hasStrongBox(Context context) {
        try {
            PackageManager packages = context.getPackageManager();
            return packages != null
                    && packages.hasSystemFeature(PackageManager.FEATURE_STRONGBOX_KEYSTORE);
        } catch (RuntimeException e) {
            // A package manager that fails cannot say: the TEE is always there to ask.
            return false;
        }
    }

    private static void deleteQuietly(KeyStore keyStore, String alias) {
        try {
            keyStore.deleteEntry(alias);
        } catch (KeyStoreException | RuntimeException e) {
            // Nothing was made under the alias, or the keystore went away with it.
        }
    }

    @TargetApi(Build.VERSION_CODES.S)
    private static final class Api31Impl {
        private Api31Impl() {}

        static void includeDeviceProperties(KeyGenParameterSpec.Builder builder) {
            builder.setDevicePropertiesAttestationIncluded(true);
        }
    }
}
