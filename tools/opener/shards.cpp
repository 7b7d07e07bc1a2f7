#include "tools/opener/shards.h"

#include <openssl/sha.h>

#include "tools/opener/base64.h"

namespace quillmar {

std::string_view hashTag(std::string_view key) {
  const std::size_t open = key.find('{');
  if (open == std::string_view::npos) return {};
  const std::size_t close = key.find('}', open + 1);
  if (close == std::string_view::npos) return {};
  return key.substr(open + 1, close - open - 1);
}

std::string shardKey(std::string_view key, unsigned shard) {
  const std::string_view tag = hashTag(key);
  if (tag.empty()) return {};
  const std::size_t end = static_cast<std::size_t>(tag.data() - key.data()) + tag.size();
  return std::string(key.substr(0, end)) + "-" + std::to_string(shard) +
         std::string(key.substr(end));
}

unsigned shardOfPayload(std::string_view payload, bool base64, unsigned shards) {
  if (shards <= 1) return 0;
  std::string decoded;
  if (base64 && decodeBase64(payload, &decoded)) payload = decoded;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
  std::uint64_t head = 0;
  for (int i = 0; i < 8; ++i) head = head << 8 | digest[i];
  return static_cast<unsigned>(head % shards);
}

}  // namespace quillmar
