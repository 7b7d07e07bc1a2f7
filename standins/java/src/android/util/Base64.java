package android.util;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * Base64 with the platform's flags. Encoding wraps lines of 76 characters and
 * ends the last line unless NO_WRAP is given. Decoding takes padding as
 * optional but checks it when present, and skips characters outside the
 * alphabet (line breaks among them); a dangling character or misplaced padding
 * throws IllegalArgumentException.
 */
public class Base64 {
    public static final int DEFAULT = 0;
    public static final int NO_PADDING = 1;
    public static final int NO_WRAP = 2;
    public static final int CRLF = 4;
    public static final int URL_SAFE = 8;
    public static final int NO_CLOSE = 16;

    private static final char[] STANDARD =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".toCharArray();
    private static final char[] WEB_SAFE =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_".toCharArray();
    private static final int GROUPS_PER_LINE = 19;
    private static final int SKIP = -1;
    private static final int PAD = -2;

    private Base64() {}

    public static byte[] decode(String input, int flags) {
        return decode(input.getBytes(StandardCharsets.ISO_8859_1), flags);
    }

    public static byte[] decode(byte[] input, int flags) {
        return decode(input, 0, input.length, flags);
    }

    public static byte[] decode(byte[] input, int offset, int len, int flags) {
        int[] values = decodeTable((flags & URL_SAFE) != 0);
        ByteArrayOutputStream out = new ByteArrayOutputStream(len * 3 / 4 + 3);
        int bits = 0;
        int count = 0; // characters of the current group
        int pads = 0; // '=' seen; the group must be complete once padding starts
        for (int i = offset; i < offset + len; i++) {
            int value = values[input[i] & 0xFF];
            if (value == SKIP) continue;
            if (value == PAD) {
                if (count < 2 || count + pads >= 4) throw bad("misplaced padding");
                pads++;
                continue;
            }
            if (pads > 0) throw bad("data after padding");
            bits = (bits << 6) | value;
            if (++count == 4) {
                out.write(bits >> 16);
                out.write(bits >> 8);
                out.write(bits);
                bits = 0;
                count = 0;
            }
        }
        if (count == 1) throw bad("dangling character");
        if (pads > 0 && count + pads != 4) throw bad("incomplete padding");
        if (count == 2) {
            out.write(bits >> 4);
        } else if (count == 3) {
            out.write(bits >> 10);
            out.write(bits >> 2);
        }
        return out.toByteArray();
    }

    public static String encodeToString(byte[] input, int flags) {
        return new String(encode(input, flags), StandardCharsets.US_ASCII);
    }

    public static String encodeToString(byte[] input, int offset, int len, int flags) {
        return new String(encode(input, offset, len, flags), StandardCharsets.US_ASCII);
    }

    public static byte[] encode(byte[] input, int flags) {
        return encode(input, 0, input.length, flags);
    }

    public static byte[] encode(byte[] input, int offset, int len, int flags) {
        char[] alphabet = (flags & URL_SAFE) != 0 ? WEB_SAFE : STANDARD;
        boolean pad = (flags & NO_PADDING) == 0;
        boolean wrap = (flags & NO_WRAP) == 0;
        String lineEnd = (flags & CRLF) != 0 ? "\r\n" : "\n";
        StringBuilder out = new StringBuilder(len * 4 / 3 + 4);
        int end = offset + len;
        int i = offset;
        int groups = 0;
        for (; i + 3 <= end; i += 3) {
            int bits = (input[i] & 0xFF) << 16 | (input[i + 1] & 0xFF) << 8 | (input[i + 2] & 0xFF);
            out.append(alphabet[bits >> 18]).append(alphabet[(bits >> 12) & 63])
                    .append(alphabet[(bits >> 6) & 63]).append(alphabet[bits & 63]);
            if (wrap && ++groups == GROUPS_PER_LINE) {
                out.append(lineEnd);
                groups = 0;
            }
        }
        int rest = end - i;
        if (rest > 0) {
            int bits = (input[i] & 0xFF) << 16 | (rest == 2 ? (input[i + 1] & 0xFF) << 8 : 0);
            out.append(alphabet[bits >> 18]).append(alphabet[(bits >> 12) & 63]);
            if (rest == 2) out.append(alphabet[(bits >> 6) & 63]);
            if (pad) out.append(rest == 2 ? "=" : "==");
            groups++;
        }
        if (wrap && groups > 0) out.append(lineEnd);
        return out.toString().getBytes(StandardCharsets.US_ASCII);
    }

    private static int[] decodeTable(boolean webSafe) {
        int[] values = new int[256];
        java.util.Arrays.fill(values, SKIP);
        char[] alphabet = webSafe ? WEB_SAFE : STANDARD;
        for (int v = 0; v < alphabet.length; v++) values[alphabet[v]] = v;
        values['='] = PAD;
        return values;
    }

    private static IllegalArgumentException bad(String why) {
        return new IllegalArgumentException("bad base-64: " + why);
    }
}
