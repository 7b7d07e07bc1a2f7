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

using PayloadDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the sealed bytes (Base64 decoded first).
PayloadDigest payloadDigest(std::string_view bytes);
std::string digestHex(const PayloadDigest& digest);

class SeenPayloads {
 public:
  // Where a payload of this digest was seen first; empty when this is the
  // first time, and then it is remembered as seen at `where`.
  std::string firstSeen(const PayloadDigest& digest, const std::string& where);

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
