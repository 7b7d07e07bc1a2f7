#include "tools/assess/replay_memory.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace quillmar {

PayloadDigest payloadDigest(std::string_view bytes) {
  static const EVP_MD* const kMd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  PayloadDigest digest{};
  unsigned int size = 0;
  if (kMd == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, kMd, nullptr) != 1) {
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  }
  return digest;
}

std::string digestHex(const PayloadDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xf]);
  }
  return hex;
}

std::size_t SeenPayloads::KeyHash::operator()(const Key& key) const {
  std::size_t hash = 0;
  std::memcpy(&hash, key.data(), sizeof hash);
  return hash;
}

std::string SeenPayloads::firstSeen(const PayloadDigest& digest, const std::string& where) {
  Key key;
  std::memcpy(key.data(), digest.data(), key.size());
  const auto [entry, added] = seen_.emplace(key, where);
  return added ? std::string() : entry->second;
}

std::string replayEvidence(const std::string& where) {
  return "payload: the same sealed bytes as " + where;
}

}  // namespace quillmar
