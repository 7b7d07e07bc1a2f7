// Opens payloads from a Redis stream as one consumer of a group.
//
// Each batch is read under WATCH of the group's claims key, opened, and
// written with its acknowledgement by one script in one MULTI/EXEC: a
// document to the output stream, or a dead-letter record (failure kind and
// the sealed payload) to the dead-letter stream. A worker that dies before EXEC leaves
// nothing written and its entries pending; another worker claims them once
// they have been idle long enough, bumping the claims key in the same
// transaction, so a slow worker whose entries were claimed meanwhile sees its
// EXEC refused and writes nothing.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

#include "tools/opener/payload_opener.h"
#include "tools/worker/redis_link.h"

namespace quillmar {

struct StreamNames {
  std::string input = "{quillmar}:payloads";
  std::string output = "{quillmar}:documents";
  std::string deadLetter = "{quillmar}:rejected";
  std::string group = "quillmar-openers";
  std::string consumer;  // default: host name, process id and a random part
};

struct WorkerSettings {
  StreamNames streams;
  long idleMs = 60000;  // pending this long, an entry may be claimed by another worker
  unsigned batch = 64;  // entries read, opened and written together
  bool base64 = false;  // the payload field holds Base64 text
  int blockMs = 500;    // longest wait for new entries, so a stop is seen soon
};

struct WorkerCounts {
  unsigned long long opened = 0;
  unsigned long long rejected = 0;
  unsigned long long claimed = 0;
  unsigned long long retried = 0;  // batches whose EXEC was refused after a claim
};

// The key that claimers bump and committers watch: beside the input stream,
// so it shares its hash slot when the input's name has a hash tag.
std::string claimsKey(const StreamNames& streams);

// Runs until *stop is set (then finishes the batch in hand) or Redis fails.
// Returns false after putting the reason in *error.
bool runWorker(RedisLink* link, const PayloadOpener& opener, const WorkerSettings& settings,
               const volatile std::sig_atomic_t* stop, WorkerCounts* counts, std::string* error);

}  // namespace quillmar
