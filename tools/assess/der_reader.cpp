#include "tools/assess/der_reader.h"

namespace quillmar {
namespace {

// Tag numbers above this are refused: no structure read here uses them.
constexpr std::uint32_t kMaxTag = 1u << 21;

}  // namespace

bool DerReader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  rest_ = {};
  return false;
}

namespace {

unsigned char byteAt(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// The tag number of the high-tag form, from *at on; null, or why not.
const char* readTagNumber(std::string_view bytes, std::size_t* at, std::uint32_t* tag) {
  *tag = 0;
  for (;;) {
    if (*at >= bytes.size()) return "a tag runs past the end";
    const unsigned char b = byteAt(bytes, (*at)++);
    if (*tag == 0 && b == 0x80) return "a tag number is not in its shortest form";
    *tag = (*tag << 7) | (b & 0x7f);
    if (*tag > kMaxTag) return "a tag number is too large";
    if ((b & 0x80) == 0) break;
  }
  return *tag < 0x1f ? "a tag number is not in its shortest form" : nullptr;
}

// A definite length in its shortest form, from *at on; null, or why not.
const char* readLength(std::string_view bytes, std::size_t* at, std::size_t* length) {
  if (*at >= bytes.size()) return "a length runs past the end";
  const unsigned char first = byteAt(bytes, (*at)++);
  *length = first;
  if (first == 0x80) return "an indefinite length";
  if (first < 0x80) return nullptr;
  const std::size_t count = first & 0x7f;
  if (count > 4) return "a length of more than 4 bytes";
  if (bytes.size() - *at < count) return "a length runs past the end";
  *length = 0;
  for (std::size_t i = 0; i < count; ++i) *length = (*length << 8) | byteAt(bytes, (*at)++);
  const bool shortest = *length >= 0x80 && (count == 1 || (*length >> (8 * (count - 1))) != 0);
  return shortest ? nullptr : "a length is not in its shortest form";
}

}  // namespace

bool DerReader::next(DerItem* item) {
  if (!error_.empty() || rest_.empty()) return false;
  std::size_t at = 0;
  const unsigned char first = byteAt(rest_, at++);
  item->cls = static_cast<DerClass>(first >> 6);
  item->constructed = (first & 0x20) != 0;
  item->tag = first & 0x1f;
  std::size_t length = 0;
  const char* why = item->tag == 0x1f ? readTagNumber(rest_, &at, &item->tag) : nullptr;
  if (why == nullptr) why = readLength(rest_, &at, &length);
  if (why == nullptr && rest_.size() - at < length) why = "a length runs past the end";
  if (why != nullptr) return fail(why);
  item->content = rest_.substr(at, length);
  item->whole = rest_.substr(0, at + length);
  rest_.remove_prefix(at + length);
  return true;
}

bool DerReader::expect(std::uint32_t tag, bool constructed, DerItem* item, const char* what) {
  if (!next(item)) {
    return error_.empty() ? fail(std::string(what) + " is missing") : false;
  }
  if (!item->is(DerClass::kUniversal, constructed, tag)) {
    return fail(std::string(what) + " has the wrong type");
  }
  return true;
}

bool derUnsigned(std::string_view content, std::uint64_t* value) {
  if (content.empty() || content.size() > 9) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(content[i]); };
  if ((byte(0) & 0x80) != 0) return false;  // negative
  if (content.size() > 1 && byte(0) == 0 && (byte(1) & 0x80) == 0) return false;
  if (content.size() == 9 && byte(0) != 0) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < content.size(); ++i) v = (v << 8) | byte(i);
  if (v > (std::uint64_t{1} << 63) - 1) return false;
  *value = v;
  return true;
}

bool derBoolean(std::string_view content, bool* value) {
  if (content.size() != 1) return false;
  const auto b = static_cast<unsigned char>(content[0]);
  if (b != 0 && b != 0xff) return false;
  *value = b != 0;
  return true;
}

}  // namespace quillmar
