// Opens payloads from a Redis stream as one consumer of a group.
//
// Entries are read by a script that looks at their size before it delivers
// them: a read holds at most a batch's worth of payload bytes, and a payload
// over the input limit, or an entry delivered too many times, goes to the
// dead-letter stream without reaching the worker. The read also returns the
// group's claims count. Each opened entry becomes a document for the output
// stream or a dead-letter record (failure kind; the commit script copies the
// sealed payload itself), and the records are written with their XACK by one
// commit script, in commits of at most a batch's worth of bytes. A commit is
// refused whole when the claims count changed since the read: another worker
// has taken entries over, and this one reads again what is still its own.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/assess/attestation.h"
#include "tools/assess/fail_on_options.h"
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
  unsigned batch = 64;  // entries read together at most
  bool base64 = false;  // the payload field holds Base64 text
  // Documents above this are dead-lettered; it also sets the payload limit.
  std::size_t maxDocumentBytes = std::size_t{4} << 20;
  // Payload bytes read at once, and record bytes per commit.
  std::size_t maxBatchBytes = std::size_t{16} << 20;
  // An entry delivered this many times is dead-lettered instead of again.
  unsigned maxDeliveries = 5;
  int idlePollMs = 50;  // wait before reading again after a read found nothing
  // Each document's assessment beside it; a payload's digest remembered
  // this long marks the same sealed bytes seen again as replayed.
  bool assess = false;
  long replayWindowSeconds = 86400;
  // With assess: what key attestation chains are checked against, or null.
  // A chain's challenge is accepted once, when the commit takes its
  // challenge key (quillmar-challenge sets it).
  const AttestationPolicy* attestation = nullptr;
  // With assess: each document's record says in "matched" whether its
  // assessment matches this policy (--fail-on), or null for no field.
  const FailOnOptions* failOn = nullptr;
};

// The key that remembers a payload seen, by the hex digest of its sealed
// bytes: beside the input stream, in its hash slot.
std::string seenKey(const StreamNames& streams, const std::string& digestHex);

// The key of an issued attestation challenge, by its hex, beside the input
// stream: set with a time to live when issued, taken by the commit of the
// document that answers it.
std::string challengeKey(const StreamNames& streams, const std::string& challengeHex);

// The largest sealed payload a document within the limit can give: stored
// deflate blocks, the gzip wrapper, AES padding and the RSA block.
std::size_t payloadLimit(std::size_t maxDocumentBytes);
// The opener's limits for these settings.
OpenLimits workerOpenLimits(const WorkerSettings& settings);
// What the worker's peak resident memory stays under, whatever the input.
std::size_t peakMemoryBound(const WorkerSettings& settings);

// What a dead letter is, for programs (`kind`, an id) and for people
// (`reason`).
struct DeadLetterKind {
  const char* id;
  const char* reason;
};

// The worker's own kinds, beside the opener's failures.
inline constexpr DeadLetterKind kTooManyDeliveries{"too_many_deliveries", "too many deliveries"};
inline constexpr DeadLetterKind kNoPayloadField{"no_payload_field", "no payload field"};

// Every kind a dead letter can have: the opener's failures but the internal
// one (left pending for a retry instead), then the worker's own.
std::vector<DeadLetterKind> deadLetterKinds();
// "bad_key, bad_gzip, ...", for messages.
std::string deadLetterKindList();
// The kind of that id; null when there is none.
const DeadLetterKind* findDeadLetterKind(std::string_view id);

// Upper bounds, in seconds, of the batch time histogram.
inline constexpr double kBatchSecondsBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                 0.1,   0.25,   0.5,   1,    2.5,   5};
inline constexpr std::size_t kBatchSecondsBuckets = std::size(kBatchSecondsBounds);

struct KeyPairCount {
  std::string name;
  unsigned long long documents = 0;
};

struct WorkerCounts {
  unsigned long long payloads = 0;  // entries handed to the worker
  unsigned long long opened = 0;    // documents written
  unsigned long long rejected = 0;  // dead-letter records written, of every kind
  std::map<std::string, unsigned long long> deadLetters;  // by kind id
  std::map<std::string, unsigned long long> failures;     // opens that failed, by failure id
  // Documents written, by the fingerprint of the key pair that opened them.
  std::map<std::string, KeyPairCount> documentsByKey;
  unsigned long long claimed = 0;
  unsigned long long consumersRemoved = 0;  // idle consumers with nothing pending
  bool redisConnected = false;
  unsigned long long retried = 0;  // commits refused after a claim
  unsigned long long kept = 0;     // entries left pending for a retry
  unsigned long long batches = 0;
  // Seconds from a read to its last commit: counts per bucket (the last one
  // above every bound), their sum.
  unsigned long long batchSeconds[kBatchSecondsBuckets + 1] = {};
  double batchSecondsSum = 0;
};

// The worker's own version and the key pairs it holds, for --version and
// the start line: "2025 sha256:0123456789abcdef, 2024 sha256:...".
std::string keyPairList(const PayloadOpener& opener);

// One line: the counts so far, for standard error.
std::string summaryLine(const std::string& consumer, const WorkerCounts& counts);

// The key that claimers bump and commits compare: beside the input stream,
// so it shares its hash slot when the input's name has a hash tag.
std::string claimsKey(const StreamNames& streams);

// On a Redis Cluster every key of a pipeline must be in the input's hash
// slot: what keeps them from it (the input's name without a hash tag, so
// that the keys named after it land elsewhere, or a stream in another slot),
// or empty. `others` name the streams used beside the input: "output",
// "dead-letter".
std::string slotMismatch(const StreamNames& streams, const std::vector<std::string>& others);

// Called between batches with the longest time to wait (0: do not wait),
// and when it may serve clients: returns when that time is up or a signal
// came. Null: sleep.
using IdleWait = std::function<void(int waitMs)>;

// Moves the dead letters of the kind back to the input stream, each with
// its first entry ID in "original_id"; *moved counts them. False after
// putting the reason in *error.
bool replayDeadLetters(RedisLink* link, const StreamNames& streams, const DeadLetterKind& kind,
                       unsigned long long* moved, std::string* error);

// The streams of shard `shard` of `shards`: each name's hash tag T becomes
// T-shard, so the shard's keys share a slot. One shard keeps the names.
StreamNames shardStreams(const StreamNames& streams, unsigned shards, unsigned shard);

// Runs until *stop is set (then finishes the batch in hand) or Redis fails.
// Returns false after putting the reason in *error. The opener is read again
// for each batch, so `wait` may replace it between batches.
bool runWorker(RedisLink* link, const std::unique_ptr<PayloadOpener>& opener,
               const WorkerSettings& settings, const volatile std::sig_atomic_t* stop,
               WorkerCounts* counts, std::string* error, const IdleWait& wait = nullptr);

// The same over several shards (settings that differ in their streams
// only), a batch of each in turn; the counts are their sums.
bool runShards(RedisLink* link, const std::unique_ptr<PayloadOpener>& opener,
               const std::vector<WorkerSettings>& shards, const volatile std::sig_atomic_t* stop,
               WorkerCounts* counts, std::string* error, const IdleWait& wait = nullptr);

}  // namespace quillmar
