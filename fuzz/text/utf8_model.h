// A reference UTF-8 decoder built by encoding every scalar value, so that it
// shares no code or tables with the decoder under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::fuzz {

class Utf8Model {
 public:
  Utf8Model();

  // Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
  std::u16string decode(const uint8_t* bytes, size_t length) const;
  bool isWellFormed(const uint8_t* bytes, size_t length) const;

 private:
  // Length of the well-formed sequence at `bytes`, 0 when there is none.
  size_t completeLength(const uint8_t* bytes, size_t available, char32_t* codePoint) const;
  // Length of the longest proper prefix of a well-formed sequence at `bytes`.
  size_t prefixLength(const uint8_t* bytes, size_t available) const;

  std::vector<std::pair<uint64_t, char32_t>> complete_;
  std::vector<uint64_t> prefixes_;
};

// The textbook encoding of one code point: the shortest form, 1 to 4 bytes.
std::string encodeScalar(char32_t c);
std::string encodeUtf8(const std::u16string& text);
// The JNI's modified UTF-8: every UTF-16 unit on its own, U+0000 as C0 80.
std::string encodeModifiedUtf8(const std::u16string& text);
// Strict modified UTF-8: no zero byte, shortest forms of one UTF-16 unit each
// (or C0 80), no four-byte forms, surrogates only as a high-low pair.
bool isValidModifiedUtf8(const std::string& bytes);

}  // namespace quillmar::fuzz
