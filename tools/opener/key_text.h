// The 16-character sealing key: 8 characters of the key alphabet, then the
// first 8 upper-case hex digits of the SHA-256 digest of the text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar {

// Exactly the alphabet the library draws from: it holds "g" twice and no "q".
inline constexpr char kKeyAlphabet[] = "0123456789abcdefghijklmnopgrstuvwxyz";
inline constexpr std::size_t kKeyBytes = 16;
inline constexpr std::size_t kRandomPartBytes = 8;

// Checks the form of the key in time that does not depend on its bytes.
bool isWellFormedKey(const std::uint8_t key[kKeyBytes]);

// Writes the 8 upper-case hex digits of the first 4 digest bytes.
void hashPart(const std::uint8_t digest[4], char out[8]);

}  // namespace quillmar
