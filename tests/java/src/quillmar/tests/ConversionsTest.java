package quillmar.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The text and byte conversions of the sealing, through the test probe. */
class ConversionsTest {
    private static byte[] bytes(int... values) {
        byte[] result = new byte[values.length];
        for (int i = 0; i < values.length; i++) result[i] = (byte) values[i];
        return result;
    }

    @Test
    void hexIsUpperCaseTwoDigitsOfEachUnsignedByteAndNullWhenEmpty() {
        assertEquals("009FA0FF", NativeProbe.hexText(bytes(0x00, 0x9F, 0xA0, 0xFF)));
        assertNull(NativeProbe.hexText(new byte[0]));
        assertNull(NativeProbe.hexText(null));
    }

    static Stream<Arguments> texts() {
        return Stream.of(
                Arguments.of("ASCII", "key", bytes('k', 'e', 'y')),
                Arguments.of("two-byte character", "é", bytes(0xC3, 0xA9)),
                // Standard UTF-8: four bytes, not the six of two encoded surrogates.
                Arguments.of("supplementary character", "😀", bytes(0xF0, 0x9F, 0x98, 0x80)),
                // Standard UTF-8: one zero byte, not the JNI's two-byte form.
                Arguments.of("U+0000", "a\0", bytes('a', 0x00)),
                Arguments.of("empty", "", new byte[0]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("texts")
    void stringsGiveTheirStandardUtf8Bytes(String name, String text, byte[] expected) {
        assertArrayEquals(expected, NativeProbe.utf8Bytes(text));
        // C text ends at its NUL, and empty text is none at all.
        int nul = text.indexOf('\0');
        byte[] cText = NativeProbe.javaStringToCText(text);
        if (expected.length == 0) {
            assertNull(cText);
        } else if (nul < 0) {
            assertArrayEquals(expected, cText);
        } else {
            assertArrayEquals(Arrays.copyOf(expected, nul), cText);
        }
        assertNull(NativeProbe.javaStringToCText(null));
    }
}
