#include "tools/assess/challenge.h"

#include <openssl/rand.h>

#include "tools/assess/attestation.h"

namespace quillmar {
namespace {

std::string base64url(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned group = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    if (rest == 2) text.push_back(kAlphabet[(group >> 6) & 63]);
  }
  return text;
}

}  // namespace

bool newChallenge(Challenge* challenge) {
  unsigned char bytes[kChallengeBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  challenge->bytes.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  challenge->base64url = base64url(challenge->bytes);
  challenge->hex = hexText(challenge->bytes);
  return true;
}

}  // namespace quillmar
