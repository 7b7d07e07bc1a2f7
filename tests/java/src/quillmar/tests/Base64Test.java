package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import android.util.Base64;
import java.nio.charset.StandardCharsets;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The stand-in of android.util.Base64, which the library uses to decode its public key. */
class Base64Test {
    private static final byte[] FOX =
            "The quick brown fox jumps over the lazy dog".getBytes(StandardCharsets.US_ASCII);

    static Stream<Arguments> encodings() {
        byte[] fiftySeven = new byte[57];
        byte[] ff = {(byte) 0xFB, (byte) 0xFF};
        return Stream.of(
                Arguments.of(new byte[0], Base64.DEFAULT, ""),
                Arguments.of(new byte[] {1, 2, 3}, Base64.DEFAULT, "AQID\n"),
                Arguments.of(new byte[] {1}, Base64.NO_WRAP, "AQ=="),
                Arguments.of(new byte[] {1}, Base64.NO_WRAP | Base64.NO_PADDING, "AQ"),
                Arguments.of(ff, Base64.NO_WRAP, "+/8="),
                Arguments.of(ff, Base64.NO_WRAP | Base64.URL_SAFE, "-_8="),
                Arguments.of(fiftySeven, Base64.DEFAULT, "A".repeat(76) + "\n"),
                Arguments.of(FOX, Base64.CRLF,
                        "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==\r\n"),
                Arguments.of(new byte[58], Base64.DEFAULT,
                        "A".repeat(76) + "\nAA==\n"));
    }

    @ParameterizedTest
    @MethodSource("encodings")
    void encodesAndDecodesBack(byte[] bytes, int flags, String text) {
        assertEquals(text, Base64.encodeToString(bytes, flags));
        assertArrayEquals(bytes, Base64.decode(text, flags));
    }

    @Test
    void decodesWhatTheJdkEncodesForEveryLength() {
        Random random = new Random(3);
        for (int length = 0; length < 200; length++) {
            byte[] bytes = new byte[length];
            random.nextBytes(bytes);
            String mime = java.util.Base64.getMimeEncoder().encodeToString(bytes);
            String unpadded = java.util.Base64.getEncoder().withoutPadding().encodeToString(bytes);
            assertArrayEquals(bytes, Base64.decode(mime, Base64.DEFAULT), "length " + length);
            assertArrayEquals(bytes, Base64.decode(unpadded, Base64.DEFAULT), "length " + length);
            assertEquals(java.util.Base64.getEncoder().encodeToString(bytes),
                    Base64.encodeToString(bytes, Base64.NO_WRAP), "length " + length);
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"A", "AQID A", "A===", "AQ=", "AQ==AQ", "=AQI", "AQID=", "AQ=Q"})
    void rejectsBadPaddingAndDanglingCharacters(String text) {
        assertThrows(IllegalArgumentException.class, () -> Base64.decode(text, Base64.DEFAULT));
    }
}
