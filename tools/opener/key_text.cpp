#include "tools/opener/key_text.h"

#include "tools/opener/constant_time.h"

namespace quillmar {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// All-ones when c is one of the characters of set, without a branch on c.
template <std::size_t N>
unsigned memberMask(std::uint8_t c, const char (&set)[N]) {
  unsigned found = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    found |= ctEqMask(c, static_cast<std::uint8_t>(set[i]));
  }
  return found;
}

}  // namespace

bool isWellFormedKey(const std::uint8_t key[kKeyBytes]) {
  unsigned good = ~0u;
  for (std::size_t i = 0; i < kRandomPartBytes; ++i) good &= memberMask(key[i], kKeyAlphabet);
  for (std::size_t i = kRandomPartBytes; i < kKeyBytes; ++i) good &= memberMask(key[i], kUpperHex);
  return good != 0;
}

void hashPart(const std::uint8_t digest[4], char out[8]) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[2 * i] = kUpperHex[digest[i] >> 4];
    out[2 * i + 1] = kUpperHex[digest[i] & 0x0F];
  }
}

}  // namespace quillmar
