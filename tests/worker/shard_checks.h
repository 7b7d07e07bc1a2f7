// What the tests of a sharded input check, on one Redis or a cluster: where
// each payload went, and that it ended exactly once in its shard's output or
// dead-letter stream.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/worker/redis_cluster_fixture.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar::testing {

using Fields = std::map<std::string, std::string>;

// What one input entry must become: its document, or a dead letter of
// `kind` (document empty).
struct Outcome {
  std::string document;
  std::string kind;
};

// Input entries by their stream and ID: the same ID may come up in two
// shards.
using EntryKey = std::pair<std::string, std::string>;
using Ledger = std::map<EntryKey, Outcome>;

// A folder of the test's own, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `--produce`'s lines, "STREAM ID" each, in order.
std::vector<EntryKey> producedEntries(const std::string& output);

// The link that reaches a key: one link for everything on one Redis, the
// key's master on a cluster.
using LinkFor = std::function<RedisLink*(const std::string& key)>;
LinkFor oneLink(RedisLink* link);

// Plain links to the masters of a settled cluster, one a master: a key's
// commands go to its slot's master as the cluster saw it when the key was
// first asked for.
class MasterLinks {
 public:
  explicit MasterLinks(const RedisCluster& cluster) : cluster_(cluster) {}
  RedisLink* of(const std::string& key);
  LinkFor linkFor() {
    return [this](const std::string& key) { return of(key); };
  }
  // Forgets the masters, after a slot moved or a master failed over.
  void forget() {
    byKey_.clear();
    links_.clear();
  }

 private:
  const RedisCluster& cluster_;
  std::map<std::string, std::unique_ptr<RedisLink>> links_;  // by master address
  std::map<std::string, RedisLink*> byKey_;
};

// Moves the shards' slots so that the masters hold them in turn (shard K on
// the K-th master, modulo their count), as an operator would spread them.
void spreadShards(RedisCluster* cluster, const std::vector<StreamNames>& shards);

// A stream's entries, their fields by name, read in slices; empty when the
// stream does not exist.
std::vector<Fields> readStream(RedisLink* link, const std::string& stream);

// What each shard's output and dead-letter streams hold, against the ledger:
// the problems found, one a line ("" when each entry is there exactly once
// as it should be); `unknown` counts records of no entry of the ledger.
struct LedgerCheck {
  std::string problems;
  long long missing = 0;
  long long duplicates = 0;
  long long unknown = 0;
  std::vector<EntryKey> missingEntries;
};
LedgerCheck checkLedger(const LinkFor& linkFor, const std::vector<StreamNames>& shards,
                        const Ledger& ledger);

// Entries pending in the shards' groups, summed.
long long pendingInShards(const LinkFor& linkFor, const std::vector<StreamNames>& shards);

// Records in the shards' output and dead-letter streams, summed.
long long writtenInShards(const LinkFor& linkFor, const std::vector<StreamNames>& shards);

}  // namespace quillmar::testing
