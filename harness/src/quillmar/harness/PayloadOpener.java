package quillmar.harness;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.PrivateKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Arrays;
import java.util.Base64;
import java.util.zip.GZIPInputStream;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Opens sealed bytes as the receiving server does: the last 128 bytes are the
 * RSA-wrapped 16-byte key, the rest the AES-128-CBC ciphertext of a gzip stream.
 */
public final class PayloadOpener {
    public static final int WRAPPED_KEY_BYTES = 128;
    private static final int KEY_BYTES = 16;
    private static final int BLOCK_BYTES = 16;

    /** What one sealed payload holds. */
    public static final class Opened {
        /** The 16-character key: 8 random characters, then 8 hash digits. */
        public final String keyText;
        public final byte[] gzip;
        public final String text;

        Opened(String keyText, byte[] gzip, String text) {
            this.keyText = keyText;
            this.gzip = gzip;
            this.text = text;
        }
    }

    private final PrivateKey privateKey;
    private final byte[] iv;

    public PayloadOpener(PrivateKey privateKey, String ivText) {
        byte[] ivBytes = ivText.getBytes(StandardCharsets.UTF_8);
        if (ivBytes.length != BLOCK_BYTES) {
            throw new IllegalArgumentException(
                    "the IV text must be 16 bytes, not " + ivBytes.length);
        }
        this.privateKey = privateKey;
        this.iv = ivBytes;
    }

    /** Reads an RSA private key from PKCS#8 PEM ("BEGIN PRIVATE KEY"). */
    public static PrivateKey readPrivateKey(Path pem) throws IOException, GeneralSecurityException {
        String text = Files.readString(pem, StandardCharsets.US_ASCII);
        int begin = text.indexOf("-----BEGIN PRIVATE KEY-----");
        int end = text.indexOf("-----END PRIVATE KEY-----");
        if (begin < 0 || end < begin) {
            throw new GeneralSecurityException(pem + " holds no PKCS#8 PEM private key");
        }
        String body = text.substring(begin + "-----BEGIN PRIVATE KEY-----".length(), end)
                .replaceAll("\\s", "");
        byte[] der;
        try {
            der = Base64.getDecoder().decode(body);
        } catch (IllegalArgumentException e) {
            throw new GeneralSecurityException(pem + ": bad Base64 in the private key", e);
        }
        return KeyFactory.getInstance("RSA").generatePrivate(new PKCS8EncodedKeySpec(der));
    }

    /** Opens sealed bytes; throws with a message naming the step that failed. */
    public Opened open(byte[] sealed) throws GeneralSecurityException, IOException {
        if (sealed == null) throw new GeneralSecurityException("no sealed bytes");
        int cipherLength = sealed.length - WRAPPED_KEY_BYTES;
        if (cipherLength < BLOCK_BYTES || cipherLength % BLOCK_BYTES != 0) {
            throw new GeneralSecurityException("sealed payload of " + sealed.length
                    + " bytes: expected a multiple of 16 bytes of ciphertext and 128 bytes of key");
        }
        byte[] key = unwrapKey(Arrays.copyOfRange(sealed, cipherLength, sealed.length));
        Cipher aes = Cipher.getInstance("AES/CBC/PKCS5Padding");
        aes.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(iv));
        byte[] gzip;
        try {
            gzip = aes.doFinal(sealed, 0, cipherLength);
        } catch (GeneralSecurityException e) {
            throw new GeneralSecurityException(
                    "AES decryption failed (wrong key?): " + e.getMessage(), e);
        }
        byte[] plain;
        try (InputStream in = new GZIPInputStream(new ByteArrayInputStream(gzip))) {
            plain = in.readAllBytes();
        } catch (IOException e) {
            throw new IOException("the decrypted bytes are not a gzip stream (wrong IV?): "
                    + e.getMessage(), e);
        }
        return new Opened(new String(key, StandardCharsets.US_ASCII), gzip, strictUtf8(plain));
    }

    private byte[] unwrapKey(byte[] wrapped) throws GeneralSecurityException {
        Cipher rsa = Cipher.getInstance("RSA/ECB/PKCS1Padding");
        rsa.init(Cipher.DECRYPT_MODE, privateKey);
        byte[] key;
        try {
            key = rsa.doFinal(wrapped);
        } catch (GeneralSecurityException e) {
            throw new GeneralSecurityException(
                    "RSA unwrapping of the key failed (wrong private key?): " + e.getMessage(), e);
        }
        if (key.length != KEY_BYTES) {
            throw new GeneralSecurityException(
                    "the wrapped key holds " + key.length + " bytes, not 16");
        }
        return key;
    }

    private static String strictUtf8(byte[] bytes) throws IOException {
        try {
            return StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes)).toString();
        } catch (CharacterCodingException e) {
            throw new IOException("the opened text is not valid UTF-8", e);
        }
    }
}
