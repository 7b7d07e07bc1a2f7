// Standard UTF-8 bytes to UTF-16 text, the form Java strings hold.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// Decodes `bytes`; each maximal ill-formed subsequence (overlong forms,
// surrogates, code points past U+10FFFF, truncated sequences) becomes one
// U+FFFD, as the Unicode standard recommends. Supplementary characters become
// surrogate pairs.
std::u16string decodeUtf8(const char* bytes, size_t length);

// True when every byte is in 0x01..0x7F: text that is the same in standard and
// in the JNI's modified UTF-8.
bool isPlainAscii(const char* bytes, size_t length);

}  // namespace quillmar
