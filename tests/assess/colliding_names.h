// Member names that all fall in one slot of a table hashed with the
// unkeyed 64-bit FNV-1a and masked to its low bits: what a sender can make
// against a reader whose hash it knows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::testing {

inline constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

inline std::uint64_t fnvStep(std::uint64_t state, unsigned char byte) {
  return (state ^ byte) * kFnvPrime;
}

inline std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t state = kFnvBasis;
  for (const char c : text) state = fnvStep(state, static_cast<unsigned char>(c));
  return state;
}

// count names of printable ASCII whose FNV-1a hashes agree in their low
// `bits` bits (9 to 24). Each is a decimal prefix and three bytes: the last
// byte undoes the multiplication, so a try succeeds once in 2^(bits-8).
inline std::vector<std::string> fnvCollidingNames(std::size_t count, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t inverse = kFnvPrime;  // of the prime, modulo 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kFnvPrime * inverse;
  const std::uint64_t target = 0x2a & mask;
  const std::uint64_t before = (target * inverse) & mask;  // the state before the last step
  const auto plain = [](std::uint64_t c) { return c >= 0x21 && c < 0x7f && c != '"' && c != '\\'; };
  std::vector<std::string> names;
  for (std::size_t n = 0; names.size() < count; ++n) {
    const std::string prefix = "m" + std::to_string(n);
    const std::uint64_t state = fnv1a(prefix);
    bool found = false;
    for (unsigned a = 0x21; a < 0x7f && !found; ++a) {
      for (unsigned b = 0x21; b < 0x7f && !found; ++b) {
        const std::uint64_t two = fnvStep(fnvStep(state, a), b);
        const std::uint64_t last = (two ^ before) & mask;
        if (last >= 0x100 || !plain(last) || !plain(a) || !plain(b)) continue;
        names.push_back(prefix + char(a) + char(b) + char(last));
        found = true;
      }
    }
  }
  return names;
}

}  // namespace quillmar::testing
