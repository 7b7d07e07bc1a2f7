package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.attestation.KeyAttestation;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The app's entry to the component: collects the device profile on a background thread and
 * hands the sealed payload to a callback. With a challenge from the app's server, the
 * document's base object also carries "attestation": the certificate chain of a key that the
 * device's keystore made with that challenge, or {"error": kind} when it could not give one
 * within the budget.
 *
 * <pre>
 * Quillmar quillmar = new Quillmar(context, config);
 * quillmar.collect(challengeFromServer, payload -&gt; upload(payload));
 * </pre>
 *
 * Nothing here throws or blocks the calling thread; calls made at once are collected one after
 * another on the component's own thread, which ends when it has been idle for a while.
 */
public final class Quillmar {
    public static final long DEFAULT_ATTESTATION_BUDGET_MILLIS = 5000;

    /** Receives the payload of one collection. */
    public interface Callback {
        /**
         * Called once, on a background thread (never the main thread), with the sealed bytes
         * of the document, or null when no document could be made.
         */
        void onPayload(byte[] payload);
    }

    private static final ThreadPoolExecutor COLLECTOR = new ThreadPoolExecutor(
            1, 1, 30, TimeUnit.SECONDS, new LinkedBlockingQueue<>(), task -> {
                Thread thread = new Thread(task, "quillmar-collect");
                thread.setDaemon(true);
                return thread;
            });

    static {
        COLLECTOR.allowCoreThreadTimeOut(true);
    }

    private final Context context;
    private final ConfigInterface config;
    private final long attestationBudgetMillis;

    /** The application's context is kept, never an activity's. */
    public Quillmar(Context context, ConfigInterface config) {
        this(context, config, DEFAULT_ATTESTATION_BUDGET_MILLIS);
    }

    /**
     * attestationBudgetMillis bounds the wait for the keystore; past it the entry is
     * {"error": "timeout"} and the document goes without the chain.
     */
    public Quillmar(Context context, ConfigInterface config, long attestationBudgetMillis) {
        this.context = applicationOf(context);
        this.config = config;
        this.attestationBudgetMillis = Math.max(0, attestationBudgetMillis);
    }

    /** Collects into a new base object; a null challenge gives a document without attestation. */
    public void collect(byte[] challenge, Callback callback) {
        collect(new JSONObject(), null, challenge, callback);
    }

    /**
     * Collects into the caller's base object (and outer object, when not null), which keep what
     * the call puts into them, as the native method's own objects do.
     */
    public void collect(JSONObject base, JSONObject outer, byte[] challenge, Callback callback) {
        if (callback == null) return;
        byte[] ownChallenge = challenge == null ? null : challenge.clone();
        COLLECTOR.execute(() -> callback.onPayload(payload(base, outer, ownChallenge)));
    }

    private byte[] payload(JSONObject base, JSONObject outer, byte[] challenge) {
        if (base != null && challenge != null) {
            JSONObject entry = KeyAttestation.entry(context, challenge, attestationBudgetMillis);
            try {
                base.put(KeyAttestation.KEY, entry);
            } catch (JSONException e) {
                // A JSON object under a non-null key is always accepted.
            }
        }
        try {
            return PxMobHelper.getPostParamForQuillmar(config, base, outer, context);
        } catch (RuntimeException | LinkageError e) {
            // The library could not be loaded or bound: no document.
            return null;
        }
    }

    private static Context applicationOf(Context context) {
        if (context == null) return null;
        try {
            Context application = context.getApplicationContext();
            return application != null ? application : context;
        } catch (RuntimeException e) {
            return context;
        }
    }
}
