#include "tools/opener/base64.h"

#include <array>
#include <cstdint>

namespace quillmar {
namespace {

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::uint8_t i = 0; i < 62; ++i) table[static_cast<unsigned char>(kDigits[i])] = i;
  table['+'] = table['-'] = 62;
  table['/'] = table['_'] = 63;
  table[' '] = table['\t'] = table['\r'] = table['\n'] = kSkip;
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

bool decodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  bytes->reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  std::size_t digits = 0;
  std::size_t padding = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const std::uint8_t v = kTable[c];
    if (v == kSkip) continue;
    if (v == kInvalid || padding != 0) return false;
    bits = (bits << 6) | v;
    if (++digits % 4 == 0) {
      bytes->push_back(static_cast<char>(bits >> 16));
      bytes->push_back(static_cast<char>(bits >> 8));
      bytes->push_back(static_cast<char>(bits));
      bits = 0;
    }
  }
  const std::size_t tail = digits % 4;
  if (tail == 1) return false;
  if (padding != 0 && (padding > 2 || (tail + padding) % 4 != 0)) return false;
  if (tail == 2) bytes->push_back(static_cast<char>(bits >> 4));
  if (tail == 3) {
    bytes->push_back(static_cast<char>(bits >> 10));
    bytes->push_back(static_cast<char>(bits >> 2));
  }
  return true;
}

bool looksLikeBase64(std::string_view bytes) {
  constexpr std::size_t kRsaBlockBytes = 128;
  std::size_t digits = 0;
  for (unsigned char c : bytes) {
    const std::uint8_t v = kTable[c];
    if (v == kInvalid && c != '=') return false;
    if (v < kSkip) ++digits;
  }
  std::string decoded;
  return digits * 3 / 4 >= kRsaBlockBytes && decodeBase64(bytes, &decoded);
}

}  // namespace quillmar
