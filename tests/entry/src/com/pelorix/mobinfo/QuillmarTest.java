package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.security.spec.ECGenParameterSpec;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Date;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.bouncycastle.asn1.ASN1Encodable;
import org.bouncycastle.asn1.ASN1Enumerated;
import org.bouncycastle.asn1.ASN1OctetString;
import org.bouncycastle.asn1.ASN1Primitive;
import org.bouncycastle.asn1.ASN1Sequence;
import org.bouncycastle.asn1.ASN1TaggedObject;
import org.bouncycastle.asn1.x500.X500Name;
import org.bouncycastle.asn1.x509.BasicConstraints;
import org.bouncycastle.asn1.x509.Extension;
import org.bouncycastle.cert.jcajce.JcaX509CertificateConverter;
import org.bouncycastle.cert.jcajce.JcaX509v3CertificateBuilder;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.DeviceContext;
import quillmar.harness.PayloadOpener;
import quillmar.standins.Framework;
import quillmar.standins.keystore.AndroidKeyStoreProvider;

/**
 * The entry class over the real library and the keystore stand-in: what reaches the callback,
 * on which thread, and the document's "attestation" entry for each kind of keystore.
 */
class QuillmarTest {
    private static final String STRONGBOX_FEATURE = "android.hardware.strongbox_keystore";
    private static final String KEY_DESCRIPTION = "1.3.6.1.4.1.11129.2.1.17";
    private static final byte[] CHALLENGE =
            "server challenge 0123456789abcdef".getBytes(StandardCharsets.US_ASCII);
    private static final long WAIT_SECONDS = 60;

    @TempDir
    static Path rootFolder;
    private static X509Certificate root;

    /** The test's root, which the stand-in signs every chain under. */
    @BeforeAll
    static void makeRoot() throws Exception {
        PxMobHelper.load();
        KeyPairGenerator generator = KeyPairGenerator.getInstance("EC");
        generator.initialize(new ECGenParameterSpec("secp256r1"));
        KeyPair pair = generator.generateKeyPair();
        X500Name name = new X500Name("CN=Entry Test Root");
        long now = System.currentTimeMillis();
        JcaX509v3CertificateBuilder builder = new JcaX509v3CertificateBuilder(name,
                java.math.BigInteger.valueOf(now), new Date(now - 86_400_000L),
                new Date(now + 86_400_000L * 365), name, pair.getPublic());
        builder.addExtension(Extension.basicConstraints, true, new BasicConstraints(true));
        root = new JcaX509CertificateConverter().getCertificate(builder.build(
                new JcaContentSignerBuilder("SHA256withECDSA").build(pair.getPrivate())));
        Files.writeString(rootFolder.resolve("root.pem"), pem("CERTIFICATE", root.getEncoded()));
        Files.writeString(rootFolder.resolve("root-key.pem"),
                pem("PRIVATE KEY", pair.getPrivate().getEncoded()));
        System.setProperty("quillmar.attestationRoot", rootFolder.toString());
    }

    /** A keystore call past its budget ends on its own: its key must not reach the next test. */
    @AfterEach
    void forgetTheDevice() throws InterruptedException {
        awaitNoKeys();
        Framework.install(null);
    }

    /** True once the keystore holds no key, false when one is still there after a minute. */
    private static boolean awaitNoKeys() throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (!AndroidKeyStoreProvider.aliases().isEmpty()) {
            if (System.nanoTime() > end) return false;
            Thread.sleep(20);
        }
        return true;
    }

    /** What one collection handed to its callback. */
    static final class Outcome {
        byte[] payload;
        Thread thread;
        boolean collectHadReturned;
        int calls;
    }

    private static Outcome collect(Quillmar quillmar, JSONObject base, byte[] challenge)
            throws InterruptedException {
        Outcome outcome = new Outcome();
        CountDownLatch returned = new CountDownLatch(1);
        CountDownLatch done = new CountDownLatch(1);
        quillmar.collect(base, null, challenge, payload -> {
            try {
                outcome.collectHadReturned = returned.await(WAIT_SECONDS, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            outcome.payload = payload;
            outcome.thread = Thread.currentThread();
            outcome.calls++;
            done.countDown();
        });
        returned.countDown();
        assertTrue(done.await(WAIT_SECONDS, TimeUnit.SECONDS), "no callback");
        return outcome;
    }

    private static JSONObject document(byte[] payload) throws Exception {
        assertNotNull(payload, "no payload");
        PayloadOpener opener = new PayloadOpener(
                PayloadOpener.readPrivateKey(Paths.get(System.getProperty("quillmar.privateKey"))),
                System.getProperty("quillmar.ivText"));
        return new JSONObject(opener.open(payload).text);
    }

    private static JSONObject attestationOf(JSONObject framework, long budget, byte[] challenge)
            throws Exception {
        Framework.install(framework);
        Outcome outcome = collect(new Quillmar(new DeviceContext(), new TestConfig(), budget),
                new JSONObject(), challenge);
        return document(outcome.payload).getJSONObject("attestation");
    }

    private static JSONObject device(String attestation, String... features) throws Exception {
        JSONObject framework = new JSONObject();
        if (attestation != null) framework.put("attestation", new JSONObject(attestation));
        framework.put("features", new JSONArray(List.of(features)));
        return framework;
    }

    @Test
    void theCallbackRunsOnTheComponentsThreadAfterCollectReturned() throws Exception {
        Outcome outcome = collect(new Quillmar(new DeviceContext(), new TestConfig()),
                new JSONObject(), null);
        assertTrue(outcome.collectHadReturned, "collect waited for the collection");
        assertNotEquals(Thread.currentThread(), outcome.thread);
        assertEquals("quillmar-collect", outcome.thread.getName());
        assertEquals(1, outcome.calls);
    }

    @Test
    void withoutAChallengeTheDocumentHasNoAttestationAndNoKeyIsMade() throws Exception {
        Framework.install(device("{\"securityLevel\": \"tee\"}"));
        JSONObject base = new JSONObject().put("session", "s-1");
        Outcome outcome = collect(new Quillmar(new DeviceContext(), new TestConfig()), base, null);
        JSONObject document = document(outcome.payload);
        assertFalse(document.has("attestation"));
        assertEquals("s-1", document.getString("session"));
        assertTrue(document.has("device") && document.has("unique"));
        assertTrue(AndroidKeyStoreProvider.aliases().isEmpty());
    }

    /** Devices, the level their key is made at, and whether device properties are attested. */
    static Stream<Arguments> keystores() {
        return Stream.of(
                Arguments.of("StrongBox", "{\"securityLevel\": \"strongbox\"}",
                        new String[] {STRONGBOX_FEATURE}, 2),
                Arguments.of("a StrongBox that refuses the key: the TEE",
                        "{\"securityLevel\": \"tee\"}", new String[] {STRONGBOX_FEATURE}, 1),
                Arguments.of("StrongBox hardware the device does not list: the TEE",
                        "{\"securityLevel\": \"strongbox\"}", new String[0], 1),
                Arguments.of("TEE", "{}", new String[0], 1),
                Arguments.of("software only", "{\"securityLevel\": \"software\"}",
                        new String[0], 0));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("keystores")
    void aChallengeBringsAChainUnderTheRoot(String name, String section, String[] features,
            int level) throws Exception {
        JSONObject entry = attestationOf(device(section, features), 5000, CHALLENGE);
        JSONArray encoded = entry.getJSONArray("chain");
        assertEquals(Set.of("chain"), entry.keySet());
        List<X509Certificate> chain = new ArrayList<>();
        CertificateFactory factory = CertificateFactory.getInstance("X.509");
        for (int i = 0; i < encoded.length(); i++) {
            String text = encoded.getString(i);
            assertEquals(text, Base64.getEncoder().encodeToString(Base64.getDecoder().decode(text)),
                    "not padded standard Base64 without line breaks");
            chain.add((X509Certificate) factory.generateCertificate(
                    new ByteArrayInputStream(Base64.getDecoder().decode(text))));
        }
        assertEquals(3, chain.size());
        assertEquals(root, chain.get(2));
        for (int i = 0; i < chain.size(); i++) {
            chain.get(i).verify(chain.get(Math.min(i + 1, chain.size() - 1)).getPublicKey());
        }
        ASN1Sequence description = keyDescription(chain.get(0));
        assertEquals(level, ASN1Enumerated.getInstance(description.getObjectAt(1)).intValueExact());
        assertEquals(level, ASN1Enumerated.getInstance(description.getObjectAt(3)).intValueExact());
        assertArrayEquals(CHALLENGE,
                ASN1OctetString.getInstance(description.getObjectAt(4)).getOctets());
        ASN1Sequence enforced =
                ASN1Sequence.getInstance(description.getObjectAt(level == 0 ? 6 : 7));
        assertTrue(tags(enforced).containsKey(704), "no root of trust where the level enforces");
        assertNull(chain.get(1).getExtensionValue(KEY_DESCRIPTION), "the extension left the leaf");
        assertTrue(AndroidKeyStoreProvider.aliases().isEmpty(), "the key was not deleted");
    }

    @Test
    void fromApi31TheDevicesPropertiesAreAttested() throws Exception {
        JSONObject framework = device("{\"attested\": {\"brand\": \"acme\", \"model\": \"AC-1\","
                + " \"device\": null, \"product\": null, \"manufacturer\": null}}");
        Map<Integer, ASN1Primitive> hardware =
                hardwareList(leafOf(attestationOf(framework, 5000, CHALLENGE)));
        assertEquals("acme", text(hardware.get(710)));
        assertEquals("AC-1", text(hardware.get(717)));
        assertFalse(hardware.containsKey(711) || hardware.containsKey(712)
                || hardware.containsKey(716));
    }

    @Test
    void aDeviceThatCannotAttestItsIdsGivesAChainWithoutThem() throws Exception {
        Map<Integer, ASN1Primitive> hardware = hardwareList(
                leafOf(attestationOf(device("{\"deviceIds\": false}"), 5000, CHALLENGE)));
        assertTrue(hardware.containsKey(704));
        assertFalse(hardware.containsKey(710) || hardware.containsKey(717));
    }

    /** Keystores that give no chain, and the error the entry names. */
    static Stream<Arguments> failures() {
        byte[] tooLong = new byte[129];
        return Stream.of(
                Arguments.of("no keystore section", null, 5000L, CHALLENGE, "unsupported"),
                Arguments.of("a device without a keystore", "{\"securityLevel\": \"none\"}", 5000L,
                        CHALLENGE, "unsupported"),
                Arguments.of("key generation throws", "{\"throws\": true}", 5000L, CHALLENGE,
                        "failed"),
                Arguments.of("a challenge longer than the keystore takes", "{}", 5000L, tooLong,
                        "failed"),
                Arguments.of("a keystore slower than the budget", "{\"slow\": 3000}", 300L,
                        CHALLENGE, "timeout"),
                Arguments.of("no budget at all", "{}", 0L, CHALLENGE, "timeout"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void aKeystoreWithoutAChainGivesItsErrorAndTheDocumentStillComes(String name, String section,
            long budget, byte[] challenge, String kind) throws Exception {
        JSONObject entry = attestationOf(device(section), budget, challenge);
        assertEquals(new JSONObject().put("error", kind).toString(), entry.toString());
    }

    @Test
    void aSlowKeystoreDeletesItsKeyOnceItAnswers() throws Exception {
        int made = AndroidKeyStoreProvider.keysMade();
        JSONObject entry = attestationOf(device("{\"slow\": 1000}"), 100, CHALLENGE);
        assertEquals("timeout", entry.getString("error"));
        // The keystore's thread finishes on its own: its key comes after the budget and goes.
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (AndroidKeyStoreProvider.keysMade() == made && System.nanoTime() < end) {
            Thread.sleep(20);
        }
        assertEquals(made + 1, AndroidKeyStoreProvider.keysMade());
        assertTrue(awaitNoKeys(), "the key made after the budget was not deleted");
    }

    @Test
    void theChallengeIsTheOneGivenToCollect() throws Exception {
        Framework.install(device("{}"));
        byte[] challenge = CHALLENGE.clone();
        CountDownLatch done = new CountDownLatch(1);
        byte[][] payload = new byte[1][];
        CountDownLatch hold = new CountDownLatch(1);
        Quillmar quillmar = new Quillmar(new DeviceContext(), new TestConfig());
        // Keep the component's thread busy so that the second collection starts after the change.
        quillmar.collect(null, holding -> await(hold));
        quillmar.collect(challenge, bytes -> {
            payload[0] = bytes;
            done.countDown();
        });
        challenge[0] ^= 1;
        hold.countDown();
        assertTrue(done.await(WAIT_SECONDS, TimeUnit.SECONDS));
        X509Certificate leaf = leafOf(document(payload[0]).getJSONObject("attestation"));
        assertArrayEquals(CHALLENGE,
                ASN1OctetString.getInstance(keyDescription(leaf).getObjectAt(4)).getOctets());
    }

    @Test
    void missingArgumentsGiveANullPayloadAndNothingThrows() throws Exception {
        Quillmar withoutContext = new Quillmar(null, new TestConfig());
        Quillmar withoutConfig = new Quillmar(new DeviceContext(), null);
        assertDoesNotThrow(() -> withoutContext.collect(CHALLENGE, null));
        assertNull(collect(withoutContext, new JSONObject(), CHALLENGE).payload);
        assertNull(collect(withoutConfig, new JSONObject(), null).payload);
        Quillmar quillmar = new Quillmar(new DeviceContext(), new TestConfig());
        assertNull(collect(quillmar, null, CHALLENGE).payload);
    }

    @Test
    void aCallbackThatThrowsDoesNotStopLaterCollections() throws Exception {
        Quillmar quillmar = new Quillmar(new DeviceContext(), new TestConfig());
        Thread.UncaughtExceptionHandler previous = Thread.getDefaultUncaughtExceptionHandler();
        CountDownLatch thrown = new CountDownLatch(1);
        Thread.setDefaultUncaughtExceptionHandler((thread, error) -> thrown.countDown());
        try {
            quillmar.collect(null, payload -> {
                throw new IllegalStateException("the app's own fault");
            });
            assertTrue(thrown.await(WAIT_SECONDS, TimeUnit.SECONDS),
                    "the app's exception was hidden");
            assertNotNull(collect(quillmar, new JSONObject(), null).payload);
        } finally {
            Thread.setDefaultUncaughtExceptionHandler(previous);
        }
    }

    private static void await(CountDownLatch latch) {
        try {
            latch.await(WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static X509Certificate leafOf(JSONObject entry) throws Exception {
        byte[] der = Base64.getDecoder().decode(entry.getJSONArray("chain").getString(0));
        return (X509Certificate) CertificateFactory.getInstance("X.509")
                .generateCertificate(new ByteArrayInputStream(der));
    }

    /** The hardware-enforced authorization list by tag. */
    private static Map<Integer, ASN1Primitive> hardwareList(X509Certificate leaf)
            throws IOException {
        return tags(ASN1Sequence.getInstance(keyDescription(leaf).getObjectAt(7)));
    }

    private static ASN1Sequence keyDescription(X509Certificate leaf) throws IOException {
        byte[] extension = leaf.getExtensionValue(KEY_DESCRIPTION);
        assertNotNull(extension, "the leaf has no key description");
        return ASN1Sequence.getInstance(ASN1OctetString.getInstance(extension).getOctets());
    }

    private static Map<Integer, ASN1Primitive> tags(ASN1Sequence list) {
        Map<Integer, ASN1Primitive> tags = new HashMap<>();
        for (ASN1Encodable field : list) {
            ASN1TaggedObject tagged = ASN1TaggedObject.getInstance(field);
            tags.put(tagged.getTagNo(), tagged.getExplicitBaseObject().toASN1Primitive());
        }
        return tags;
    }

    private static String text(ASN1Primitive value) {
        return new String(ASN1OctetString.getInstance(value).getOctets(), StandardCharsets.UTF_8);
    }

    private static String pem(String type, byte[] der) {
        return "-----BEGIN " + type + "-----\n" + Base64.getMimeEncoder().encodeToString(der)
                + "\n-----END " + type + "-----\n";
    }
}
