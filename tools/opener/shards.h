// One input spread over several streams, "shards", each in a hash slot of
// its own: shard K of "{quillmar}:payloads" is "{quillmar-K}:payloads". A
// shard's streams, claims, dead letters and replay memory share its tag, so
// a Redis Cluster keeps them on one master and a script may touch them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

inline constexpr unsigned kMaxShards = 1024;

// The hash tag of a key as a Redis Cluster reads it: what lies between the
// first '{' and the next '}', when that is not empty; empty otherwise.
std::string_view hashTag(std::string_view key);

// The key's name in shard `shard`: its hash tag T becomes T-shard. Empty
// when the key has no hash tag.
std::string shardKey(std::string_view key, unsigned shard);

// How a producer picks a payload's shard. By digest the same sealed bytes
// always go to the same shard, where the replay memory of the first ones
// is; round robin spreads evenly but lets a replay into another shard
// unseen.
enum class ShardChoice { kDigest, kRoundRobin };

// The shard of a payload by the SHA-256 of its sealed bytes (Base64 text
// decoded first when `base64`; text that does not decode counts as it is).
unsigned shardOfPayload(std::string_view payload, bool base64, unsigned shards);

}  // namespace quillmar
