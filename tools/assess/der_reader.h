// A bounded reader of DER: one tag-length-value item at a time from a byte
// span it does not own. It reads definite lengths only, in their shortest
// form, and never past its span; the first malformed item stops it, and
// error() says why.
//
//   DerReader reader(bytes);
//   DerItem item;
//   while (reader.next(&item)) { ... }
//   if (!reader.error().empty()) fail(reader.error());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

enum class DerClass : unsigned char {
  kUniversal = 0,
  kApplication = 1,
  kContext = 2,
  kPrivate = 3
};

// Universal tag numbers.
inline constexpr std::uint32_t kDerBoolean = 1;
inline constexpr std::uint32_t kDerInteger = 2;
inline constexpr std::uint32_t kDerOctetString = 4;
inline constexpr std::uint32_t kDerBitString = 3;
inline constexpr std::uint32_t kDerObject = 6;
inline constexpr std::uint32_t kDerEnumerated = 10;
inline constexpr std::uint32_t kDerUtcTime = 23;
inline constexpr std::uint32_t kDerGeneralizedTime = 24;
inline constexpr std::uint32_t kDerSequence = 16;
inline constexpr std::uint32_t kDerSet = 17;

struct DerItem {
  DerClass cls = DerClass::kUniversal;
  bool constructed = false;
  std::uint32_t tag = 0;
  std::string_view content;
  std::string_view whole;  // tag, length and content

  bool is(DerClass c, bool cons, std::uint32_t t) const {
    return cls == c && constructed == cons && tag == t;
  }
};

class DerReader {
 public:
  explicit DerReader(std::string_view bytes) : rest_(bytes) {}

  // The next item; false at the end or on a malformed one (error() then
  // says which).
  bool next(DerItem* item);
  bool atEnd() const { return rest_.empty() && error_.empty(); }
  const std::string& error() const { return error_; }

  // The next item, which must be a universal one of this tag.
  bool expect(std::uint32_t tag, bool constructed, DerItem* item, const char* what);

 private:
  bool fail(std::string why);

  std::string_view rest_;
  std::string error_;
};

// Readers of one item's content; false when the content is not of the form.
// Integers are non-negative and fit 63 bits.
bool derUnsigned(std::string_view content, std::uint64_t* value);
bool derBoolean(std::string_view content, bool* value);

}  // namespace quillmar
