#include "fuzz/text/utf8_model.h"

#include <algorithm>

namespace quillmar::fuzz {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

uint64_t keyOf(const uint8_t* bytes, size_t length) {
  uint64_t packed = 0;
  for (size_t i = 0; i < 4; ++i) packed = (packed << 8) | (i < length ? bytes[i] : 0);
  return (static_cast<uint64_t>(length) << 32) | packed;
}

uint64_t keyOf(const std::string& bytes, size_t length) {
  return keyOf(reinterpret_cast<const uint8_t*>(bytes.data()), length);
}

void appendUnits(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
  out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
}

// Length of the modified UTF-8 form of one UTF-16 unit at `in`: one, two or
// three bytes in the shortest form (C0 80 for U+0000); 0 for anything else.
size_t modifiedUnitAt(const uint8_t* in, size_t available, char16_t* unit) {
  uint8_t lead = in[0];
  size_t count = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (count == 0 || lead == 0 || count > available) return 0;
  char32_t value = count == 1 ? lead : count == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (size_t k = 1; k < count; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (in[k] & 0x3F);
  }
  size_t shortest = value < 0x80 ? (value == 0 ? 2 : 1) : value < 0x800 ? 2 : 3;
  if (count != shortest) return 0;
  *unit = static_cast<char16_t>(value);
  return count;
}

bool modifiedUtf8Units(const std::string& bytes, std::u16string* units) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    char16_t unit = 0;
    size_t count = modifiedUnitAt(in + i, bytes.size() - i, &unit);
    if (count == 0) return false;
    *units += unit;
    i += count;
  }
  return true;
}

bool isWellFormedUtf16(const std::u16string& units) {
  for (size_t k = 0; k < units.size(); ++k) {
    if (isLowSurrogate(units[k])) return false;
    if (!isHighSurrogate(units[k])) continue;
    if (k + 1 == units.size() || !isLowSurrogate(units[k + 1])) return false;
    ++k;
  }
  return true;
}

}  // namespace

Utf8Model::Utf8Model() {
  complete_.reserve(0x110000);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (isSurrogate(c)) continue;
    std::string bytes = encodeScalar(c);
    complete_.emplace_back(keyOf(bytes, bytes.size()), c);
    for (size_t k = 1; k < bytes.size(); ++k) prefixes_.push_back(keyOf(bytes, k));
  }
  std::sort(complete_.begin(), complete_.end());
  std::sort(prefixes_.begin(), prefixes_.end());
  prefixes_.erase(std::unique(prefixes_.begin(), prefixes_.end()), prefixes_.end());
}

size_t Utf8Model::completeLength(const uint8_t* bytes, size_t available,
                                 char32_t* codePoint) const {
  for (size_t k = std::min<size_t>(4, available); k >= 1; --k) {
    auto key = keyOf(bytes, k);
    auto found =
        std::lower_bound(complete_.begin(), complete_.end(), std::pair<uint64_t, char32_t>(key, 0));
    if (found != complete_.end() && found->first == key) {
      *codePoint = found->second;
      return k;
    }
  }
  return 0;
}

size_t Utf8Model::prefixLength(const uint8_t* bytes, size_t available) const {
  for (size_t k = std::min<size_t>(3, available); k >= 1; --k) {
    if (std::binary_search(prefixes_.begin(), prefixes_.end(), keyOf(bytes, k))) return k;
  }
  return 0;
}

std::u16string Utf8Model::decode(const uint8_t* bytes, size_t length) const {
  std::u16string out;
  size_t i = 0;
  while (i < length) {
    char32_t c = 0;
    size_t taken = completeLength(bytes + i, length - i, &c);
    if (taken > 0) {
      appendUnits(out, c);
    } else {
      taken = std::max<size_t>(1, prefixLength(bytes + i, length - i));
      out += u'\uFFFD';
    }
    i += taken;
  }
  return out;
}

bool Utf8Model::isWellFormed(const uint8_t* bytes, size_t length) const {
  size_t i = 0;
  while (i < length) {
    char32_t c = 0;
    size_t taken = completeLength(bytes + i, length - i, &c);
    if (taken == 0) return false;
    i += taken;
  }
  return true;
}

std::string encodeScalar(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string encodeUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out += encodeScalar(c);
  }
  return out;
}

std::string encodeModifiedUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit == 0) {
      out += "\xC0\x80";
    } else {
      out += encodeScalar(unit);
    }
  }
  return out;
}

bool isValidModifiedUtf8(const std::string& bytes) {
  std::u16string units;
  return modifiedUtf8Units(bytes, &units) && isWellFormedUtf16(units);
}

}  // namespace quillmar::fuzz
