// Attestation challenges: 32 bytes from the system's secure generator, as
// the app receives them (Base64url without padding) and as the server keys
// them (hex, the challenge key's tail in Redis).
#pragma once

#include <string>

namespace quillmar {

inline constexpr std::size_t kChallengeBytes = 32;

struct Challenge {
  std::string bytes;
  std::string base64url;
  std::string hex;
};

// False when the generator could not give the bytes.
bool newChallenge(Challenge* challenge);

}  // namespace quillmar
