// Masks for choosing between secret values without branching on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar {

// All-ones when x is zero, else zero.
inline unsigned ctZeroMask(std::size_t x) {
  // The top bit of ~x & (x - 1) is set only for x == 0.
  const std::size_t top = (~x & (x - 1)) >> (sizeof(std::size_t) * 8 - 1);
  return 0u - static_cast<unsigned>(top);
}

inline unsigned ctEqMask(std::size_t a, std::size_t b) { return ctZeroMask(a ^ b); }

inline std::uint8_t ctSelect(unsigned mask, std::uint8_t ifSet, std::uint8_t ifClear) {
  const auto m = static_cast<std::uint8_t>(mask);
  return static_cast<std::uint8_t>((ifSet & m) | (ifClear & static_cast<std::uint8_t>(~m)));
}

}  // namespace quillmar
