// The producer's side of a sharded input, for tests and tools: payload
// files added to their shards' input streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/opener/shards.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {

struct ProduceSettings {
  StreamNames streams;  // their names before sharding
  unsigned shards = 1;
  ShardChoice choice = ShardChoice::kDigest;
  bool base64 = false;  // the files hold Base64 text: decoded for the digest
};

// Adds each file's bytes, whole, as the "payload" of an entry of its
// shard's input stream, a chunk of files at a time, one pipeline a shard (on
// a cluster, to its master); writes "STREAM ID" a line to `out`, in the
// files' order. After a failure the lines written name what was added, and
// *error says why and how many.
bool producePayloads(RedisLink* link, const ProduceSettings& settings,
                     const std::vector<std::string>& files, std::FILE* out, std::string* error);

}  // namespace quillmar
