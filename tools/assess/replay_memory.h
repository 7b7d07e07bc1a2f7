// The sealed payloads one run of a tool has seen, by the SHA-256 of their
// bytes: the second sight of the same bytes is a replay. (Each seal draws a
// new key, so a device never sends the same bytes twice.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmar {

// Lower-case hex SHA-256 of the sealed bytes (Base64 decoded first).
std::string sealedDigest(std::string_view bytes);

class SeenPayloads {
 public:
  // Where these bytes were seen first; empty when this is the first time,
  // and then they are remembered as seen at `where`.
  std::string firstSeen(std::string_view bytes, const std::string& where);

  std::size_t size() const { return seen_.size(); }

 private:
  // The first 16 bytes of the digest: enough to tell payloads apart, half
  // the memory of the whole.
  using Key = std::array<std::uint8_t, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::unordered_map<Key, std::string, KeyHash> seen_;
};

// The evidence of a replay first seen at `where`.
std::string replayEvidence(const std::string& where);

}  // namespace quillmar
