package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Random;
import java.util.Set;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import java.util.zip.GZIPInputStream;
import java.util.zip.GZIPOutputStream;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import quillmar.harness.PayloadOpener;

/** The sealed layout, opened here step by step with the development private key. */
class SealingTest {
    static final String KEY_ALPHABET = "0123456789abcdefghijklmnopgrstuvwxyz";

    private static PrivateKey privateKey;
    private static byte[] iv;

    /** One sealed payload taken apart. */
    static final class Parts {
        byte[] key;
        byte[] gzip;
        String text;

        String keyText() {
            return new String(key, StandardCharsets.US_ASCII);
        }
    }

    @BeforeAll
    static void keys() throws Exception {
        privateKey =
                PayloadOpener.readPrivateKey(Paths.get(Profiles.property("quillmar.privateKey")));
        iv = Profiles.property("quillmar.ivText").getBytes(StandardCharsets.UTF_8);
    }

    static Stream<Arguments> texts() {
        StringBuilder incompressible = new StringBuilder();
        Random random = new Random(7);
        while (incompressible.length() < 200_000) {
            incompressible.append((char) ('!' + random.nextInt(94)));
        }
        return Stream.of(
                Arguments.of("empty", ""),
                Arguments.of("JSON", "{\"device\":{\"app\":\"Quillmar Demo\"}}"),
                Arguments.of("two-byte characters", "café Ünïcødé"),
                Arguments.of("three-byte characters", "中文 ≠ €"),
                Arguments.of("four-byte characters", "😀 𝄞 🂡 \uD83D\uDE80"),
                Arguments.of("NUL inside", "a\u0000b"),
                Arguments.of("gzip length a multiple of 16", gzipBlockAlignedText()),
                Arguments.of("200 KB, past the copy buffer", incompressible.toString()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("texts")
    void sealsTextSoThatItOpens(String name, String text) throws Exception {
        byte[] gzip = javaGzip(text);
        byte[] sealed = NativeProbe.seal(text);

        int cipherLength = 16 * (gzip.length / 16 + 1);
        assertEquals(cipherLength + 128, sealed.length,
                "length for a gzip stream of " + gzip.length);
        Parts parts = openByHand(sealed);
        assertKey(parts.keyText(), text);
        assertArrayEquals(gzip, parts.gzip, "the ciphertext holds Java's own gzip stream");
        assertEquals(text, parts.text);

        PayloadOpener.Opened opened =
                new PayloadOpener(privateKey, new String(iv, StandardCharsets.UTF_8)).open(sealed);
        assertEquals(parts.keyText(), opened.keyText);
        assertEquals(text, opened.text);
    }

    @Test
    void blockAlignedGzipGainsAFullPaddingBlock() throws Exception {
        String text = gzipBlockAlignedText();
        int gzipLength = javaGzip(text).length;
        assertEquals(0, gzipLength % 16);
        assertEquals(gzipLength + 16 + 128, NativeProbe.seal(text).length);
    }

    @Test
    void nullTextGivesNull() {
        assertNull(NativeProbe.seal(null));
    }

    @Test
    void everyCallDrawsAFreshRandomPart() throws Exception {
        String text = "{\"same\":\"text\"}";
        byte[] first = NativeProbe.seal(text);
        byte[] second = NativeProbe.seal(text);
        assertFalse(Arrays.equals(first, second), "two seals of one text are equal");
        String firstKey = openByHand(first).keyText();
        String secondKey = openByHand(second).keyText();
        assertEquals(firstKey.substring(8), secondKey.substring(8), "hash parts");
        assertNotEquals(firstKey.substring(0, 8), secondKey.substring(0, 8), "random parts");
    }

    @Test
    void randomPartsUseTheWholeAlphabet() throws Exception {
        Set<Character> seen = new HashSet<>();
        for (int i = 0; i < 100; i++) {
            String random = openByHand(NativeProbe.seal("x")).keyText().substring(0, 8);
            for (char c : random.toCharArray()) seen.add(c);
        }
        Set<Character> alphabet = new HashSet<>();
        for (char c : KEY_ALPHABET.toCharArray()) alphabet.add(c);
        assertEquals(alphabet, seen, "characters drawn in 800 draws");
    }

    static Stream<Arguments> damagedPayloads() throws Exception {
        return Stream.of(
                Arguments.of("null", (UnaryOperator<byte[]>) sealed -> null),
                Arguments.of("empty", (UnaryOperator<byte[]>) sealed -> new byte[0]),
                Arguments.of("one byte short",
                        (UnaryOperator<byte[]>) sealed -> Arrays.copyOf(sealed, sealed.length - 1)),
                Arguments.of("key block only", (UnaryOperator<byte[]>) sealed ->
                        Arrays.copyOfRange(sealed, sealed.length - 144, sealed.length)),
                Arguments.of("wrapped key damaged", flip(-1)),
                Arguments.of("last cipher block damaged", flip(-129)),
                Arguments.of("gzip header damaged", flip(0)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damagedPayloads")
    void openerReportsDamagedPayloads(String name, UnaryOperator<byte[]> damage) throws Exception {
        byte[] sealed = damage.apply(NativeProbe.seal("{\"a\":\"" + "b".repeat(100) + "\"}"));
        PayloadOpener opener =
                new PayloadOpener(privateKey, new String(iv, StandardCharsets.UTF_8));
        Exception e = assertThrows(Exception.class, () -> opener.open(sealed));
        assertTrue(e instanceof GeneralSecurityException || e instanceof IOException, e.toString());
    }

    private static UnaryOperator<byte[]> flip(int index) {
        return sealed -> {
            byte[] copy = sealed.clone();
            int at = index < 0 ? copy.length + index : index;
            copy[at] ^= 0x5A;
            return copy;
        };
    }

    static void assertKey(String key, String text) throws Exception {
        assertEquals(16, key.length(), key);
        for (char c : key.substring(0, 8).toCharArray()) {
            assertTrue(KEY_ALPHABET.indexOf(c) >= 0, "random part " + key);
        }
        assertEquals(sha256Prefix(text), key.substring(8), "hash part");
    }

    static String sha256Prefix(String text) throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-256")
                .digest(text.getBytes(StandardCharsets.UTF_8));
        return String.format("%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
    }

    static Parts openByHand(byte[] sealed) throws Exception {
        int cipherLength = sealed.length - 128;
        Cipher rsa = Cipher.getInstance("RSA/ECB/PKCS1Padding");
        rsa.init(Cipher.DECRYPT_MODE, privateKey);
        Parts parts = new Parts();
        parts.key = rsa.doFinal(sealed, cipherLength, 128);
        assertEquals(16, parts.key.length, "key bytes");
        Cipher aes = Cipher.getInstance("AES/CBC/PKCS5Padding");
        aes.init(Cipher.DECRYPT_MODE, new SecretKeySpec(parts.key, "AES"), new IvParameterSpec(iv));
        parts.gzip = aes.doFinal(sealed, 0, cipherLength);
        try (GZIPInputStream in = new GZIPInputStream(new ByteArrayInputStream(parts.gzip))) {
            parts.text = StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(in.readAllBytes())).toString();
        }
        return parts;
    }

    static byte[] javaGzip(String text) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (GZIPOutputStream gzip = new GZIPOutputStream(out)) {
            gzip.write(text.getBytes(StandardCharsets.UTF_8));
        }
        return out.toByteArray();
    }

    /** A text whose gzip stream, as this JDK writes it, is a whole number of AES blocks. */
    static String gzipBlockAlignedText() {
        Random random = new Random(16);
        StringBuilder text = new StringBuilder();
        try {
            while (text.length() < 100) {
                if (javaGzip(text.toString()).length % 16 == 0) return text.toString();
                text.append((char) ('a' + random.nextInt(26)));
            }
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        return fail("no text of up to 100 letters gzips to a multiple of 16 bytes");
    }
}
