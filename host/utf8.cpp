#include "host/utf8.h"

namespace quillmar {
namespace {

struct LeadByte {
  int continuationCount;  // -1: not a lead byte
  unsigned char secondLow;
  unsigned char secondHigh;
};

// The lead byte decides how many continuation bytes follow and the range of
// the first one, which rules out overlong forms, surrogates and values past
// U+10FFFF.
LeadByte classify(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

void appendCodePoint(std::u16string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    out.push_back(static_cast<char16_t>(codePoint));
    return;
  }
  codePoint -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

}  // namespace

std::u16string decodeUtf8(const char* bytes, size_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::u16string out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    unsigned char lead = in[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    LeadByte form = classify(lead);
    ++i;
    if (form.continuationCount < 0) {
      out.push_back(kReplacementCharacter);
      continue;
    }
    // The lead byte's payload: 5, 4 or 3 bits after its length marker.
    char32_t codePoint = lead & (0x7Fu >> (form.continuationCount + 1));
    int taken = 0;
    while (taken < form.continuationCount && i < length) {
      unsigned char next = in[i];
      unsigned char low = taken == 0 ? form.secondLow : 0x80;
      unsigned char high = taken == 0 ? form.secondHigh : 0xBF;
      if (next < low || next > high) break;
      codePoint = (codePoint << 6) | (next & 0x3Fu);
      ++taken;
      ++i;
    }
    if (taken == form.continuationCount) {
      appendCodePoint(out, codePoint);
    } else {
      out.push_back(kReplacementCharacter);
    }
  }
  return out;
}

bool isPlainAscii(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

}  // namespace quillmar
