#include "tools/worker/stream_worker.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tools/assess/assessment.h"
#include "tools/assess/replay_memory.h"
#include "tools/opener/base64.h"
#include "tools/opener/shards.h"
#include "tools/worker/script_texts.h"
#include "worker_scripts.h"

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

enum class EntryState { kPayload, kMissing, kDeleted };

struct Entry {
  std::string_view id;  // these point into the read reply
  std::string_view payload;
  std::string_view originalId;  // of a replayed dead letter; empty otherwise
  EntryState state = EntryState::kPayload;
};

// An entry opened and waiting for its commit; what its record needs lives
// here until then.
struct Outcome {
  const Entry* entry = nullptr;
  OpenedPayload opened;     // for a document
  std::string_view kind;    // the dead letter's kind id; empty for a document or an acknowledgement
  std::string reason;       // and its reason
  std::string assessment;   // with --assess, for a document
  bool matchField = false;  // with --fail-on: a "matched" field
  bool matched = false;     // and whether the assessment matches
  std::string seenKey;      // with it: the key that remembers its payload
  std::string challengeKey;  // and the key of its attestation's challenge, if any
};

struct ReadBatch {
  Reply reply;
  std::string_view claims;
  std::string_view cursor;
  std::vector<Entry> entries;
  std::vector<std::string_view> dropped;  // kinds of the entries the script dead-lettered
};

bool failed(const std::string& what, std::string* error) {
  if (error->empty()) *error = what;
  return false;
}

bool checkReply(const Reply& reply, const char* what, std::string* error) {
  if (!isErrorReply(reply.get())) return true;
  *error = std::string(what) + ": " + std::string(replyText(reply.get()));
  return false;
}

// Every command of the worker goes to the input's slot: on a cluster, the
// streams and the keys named after the input share it.
Reply run(RedisLink* link, const StreamNames& streams, const Command& command, const char* what,
          std::string* error) {
  std::vector<Reply> replies;
  if (!link->pipeline(streams.input, {command}, &replies, error) ||
      !checkReply(replies[0], what, error)) {
    return nullptr;
  }
  return std::move(replies[0]);
}

bool isArray(const redisReply* reply, std::size_t least) {
  return reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements >= least;
}

// The group starts at the stream's first entry, so nothing added before the
// first worker came up is skipped.
bool ensureGroup(RedisLink* link, const StreamNames& streams, std::string* error) {
  std::vector<Reply> replies;
  if (!link->pipeline(streams.input,
                      {{"XGROUP", "CREATE", streams.input, streams.group, "0", "MKSTREAM"}},
                      &replies, error)) {
    return false;
  }
  if (!isErrorReply(replies[0].get()) || replyText(replies[0].get()).rfind("BUSYGROUP", 0) == 0) {
    return true;
  }
  return checkReply(replies[0], "cannot create the consumer group", error);
}

// Found before a command is sent: Redis itself answers such commands with
// MOVED or CROSSSLOT, as the slots' nodes happen to lie.
bool checkSlots(const RedisLink& link, const StreamNames& streams,
                const std::vector<std::string>& others, std::string* error) {
  if (!link.cluster()) return true;
  const std::string mismatch = slotMismatch(streams, others);
  return mismatch.empty() || failed(mismatch, error);
}

// A stream key of another type would have every commit refused, and a claims
// key that INCR cannot bump would let claims through unfenced: refuse to
// start instead.
bool checkStreams(RedisLink* link, const StreamNames& streams, std::string* error) {
  std::vector<Reply> replies;
  if (!link->pipeline(streams.input,
                      {{"MULTI"},
                       {"TYPE", streams.input},
                       {"TYPE", streams.output},
                       {"TYPE", streams.deadLetter},
                       {"TYPE", claimsKey(streams)},
                       {"EXEC"}},
                      &replies, error)) {
    return false;
  }
  for (const Reply& reply : replies) {
    if (!checkReply(reply, "cannot use the streams", error)) return false;
  }
  const redisReply* types = replies.back().get();
  const char* names[] = {"input", "output", "dead-letter", "claims"};
  for (std::size_t i = 0; i < 4 && isArray(types, i + 1); ++i) {
    const std::string_view type = replyText(types->element[i]);
    const std::string_view wanted = i == 3 ? "string" : "stream";
    if (type != wanted && type != "none") {
      return failed(std::string("the ") + names[i] + " key holds a " + std::string(type) +
                        ", not a " + std::string(wanted),
                    error);
    }
  }
  return true;
}

// Leaves the group on a clean stop when nothing is pending for this consumer,
// so consumers named after their process do not pile up in it.
bool leaveGroup(RedisLink* link, const StreamNames& streams, std::string* error) {
  const Reply pending = run(
      link, streams, {"XPENDING", streams.input, streams.group, "-", "+", "1", streams.consumer},
      "XPENDING", error);
  if (!pending) return false;
  if (pending->type != REDIS_REPLY_ARRAY || pending->elements != 0) return true;
  return link->command(streams.input,
                       {"XGROUP", "DELCONSUMER", streams.input, streams.group, streams.consumer},
                       error) != nullptr;
}

// The read script's answer; false when it is not of that form.
bool parseRead(Reply reply, ReadBatch* batch) {
  batch->entries.clear();
  batch->dropped.clear();
  batch->reply = std::move(reply);
  const redisReply* top = batch->reply.get();
  if (!isArray(top, 4) || !isArray(top->element[2], 0) || !isArray(top->element[3], 0)) {
    return false;
  }
  batch->claims = replyText(top->element[0]);
  batch->cursor = replyText(top->element[1]);
  const redisReply* list = top->element[2];
  for (std::size_t i = 0; i < list->elements; ++i) {
    const redisReply* item = list->element[i];
    if (!isArray(item, 4)) return false;
    Entry entry;
    entry.id = replyText(item->element[0]);
    const std::string_view state = replyText(item->element[1]);
    entry.state = state == kPayloadState   ? EntryState::kPayload
                  : state == kDeletedState ? EntryState::kDeleted
                                           : EntryState::kMissing;
    entry.payload = replyText(item->element[2]);
    entry.originalId = replyText(item->element[3]);
    batch->entries.push_back(entry);
  }
  const redisReply* dropped = top->element[3];
  for (std::size_t i = 0; i < dropped->elements; ++i) {
    batch->dropped.push_back(replyText(dropped->element[i]));
  }
  return true;
}

#ifdef QUILLMAR_WORKER_TEST_HOOKS
// Test builds only. A document holding QUILLMAR_WORKER_TEST_CRASH's text
// kills the worker; the first one in a process holding
// QUILLMAR_WORKER_TEST_INTERNAL's text fails as an internal failure; the
// first one holding QUILLMAR_WORKER_TEST_STOP's text stops the worker
// (SIGSTOP) between its batch's read and its commit, until SIGCONT.
void applyTestHooks(OpenResult* result) {
  static bool internalDone = false;
  static bool stopDone = false;
  if (!*result) return;
  const std::string& text = (*result)->text;
  const char* crash = std::getenv("QUILLMAR_WORKER_TEST_CRASH");
  const char* internal = std::getenv("QUILLMAR_WORKER_TEST_INTERNAL");
  const char* stop = std::getenv("QUILLMAR_WORKER_TEST_STOP");
  if (crash != nullptr && *crash != '\0' && text.find(crash) != std::string::npos) {
    std::raise(SIGKILL);
  }
  if (stop != nullptr && *stop != '\0' && !stopDone && text.find(stop) != std::string::npos) {
    stopDone = true;
    std::raise(SIGSTOP);
  }
  if (internal != nullptr && *internal != '\0' && !internalDone &&
      text.find(internal) != std::string::npos) {
    internalDone = true;
    *result = fail(OpenFailure::kInternal);
  }
}
#endif

// The fields of an opened entry's output record, after its ID; the
// assessment, when there is one, last.
void appendDocumentFields(const Outcome& outcome, std::vector<std::string_view>* fields) {
  fields->insert(fields->end(),
                 {kDocumentField, outcome.opened.text, kKeyField, outcome.opened.keyName});
  if (!outcome.entry->originalId.empty()) {
    fields->insert(fields->end(), {kOriginalIdField, outcome.entry->originalId});
  }
  if (!outcome.assessment.empty()) {
    if (outcome.matchField) {
      fields->insert(fields->end(), {kMatchedField, outcome.matched ? kMatchedYes : kMatchedNo});
    }
    fields->insert(fields->end(), {kAssessmentField, outcome.assessment});
  }
}

// The reason of a failed open, with a hint when a raw payload is Base64 text.
std::string failureReason(OpenFailure failure, std::string_view payload, bool base64) {
  std::string reason = failureName(failure);
  if (!base64 && looksLikeBase64(payload)) reason += kBase64Hint;
  return reason;
}

// The commit script's action for an outcome, and its record's fields.
std::string_view recordOf(const Outcome& outcome, std::vector<std::string_view>* fields) {
  // Trimmed while pending: acknowledged without a record.
  if (outcome.entry->state == EntryState::kDeleted) return kAckAction;
  if (outcome.kind.empty()) {
    appendDocumentFields(outcome, fields);
    return outcome.seenKey.empty() ? kOutputAction : kAssessedAction;
  }
  fields->insert(fields->end(), {kKindField, outcome.kind, kReasonField, outcome.reason});
  if (!outcome.entry->originalId.empty()) {
    fields->insert(fields->end(), {kOriginalIdField, outcome.entry->originalId});
  }
  return kDeadAction;
}

// Whether a document the commit marks replayed matches --fail-on.
bool replayedMatches(const WorkerSettings& settings) {
  return settings.failOn != nullptr && settings.failOn->signals &&
         settings.failOn->signals->test(static_cast<std::size_t>(Signal::kReplayed));
}

class Worker {
 public:
  Worker(RedisLink* link, const std::unique_ptr<PayloadOpener>& opener,
         const WorkerSettings& settings, WorkerCounts* counts)
      : link_(link),
        opener_(opener),
        settings_(settings),
        counts_(counts),
        claims_(claimsKey(settings.streams)),
        batchText_(std::to_string(settings.batch)),
        idleText_(std::to_string(settings.idleMs)),
        budgetText_(std::to_string(settings.maxBatchBytes)),
        limitText_(std::to_string(fieldLimit(settings))),
        deliveriesText_(std::to_string(settings.maxDeliveries)),
        replayWindowText_(std::to_string(settings.replayWindowSeconds)),
        readTexts_(readScriptTexts()),
        commitTexts_(commitScriptTexts(replayedMatches(settings))),
        claimEvery_(std::chrono::milliseconds(std::clamp(settings.idleMs / 2, 50L, 5000L))) {}

  // *worked is false when there was nothing to do.
  bool step(bool* worked, std::string* error) {
    *worked = false;
    if (Clock::now() >= nextClaim_ && !claimIdle(worked, error)) return false;
    const auto start = Clock::now();
    if (!read(error)) return false;
    for (std::string_view kind : batch_.dropped) {
      ++counts_->rejected;
      ++counts_->deadLetters[std::string(kind)];
    }
    if (readOwn_) {
      ownCursor_ = std::string(batch_.cursor);
      // Nothing of ours is pending after the cursor any more.
      if (batch_.entries.empty() && batch_.dropped.empty()) readOwn_ = false;
    }
    if (!batch_.entries.empty() || !batch_.dropped.empty()) *worked = true;
    if (batch_.entries.empty()) return true;
    counts_->payloads += batch_.entries.size();
    if (!openAndCommit(error)) return false;
    countBatch(std::chrono::duration<double>(Clock::now() - start).count());
    return true;
  }

 private:
  // The longest payload field a read hands over: Base64 text may carry line
  // breaks, and the opener refuses text over twice its input limit.
  static std::size_t fieldLimit(const WorkerSettings& settings) {
    const std::size_t limit = payloadLimit(settings.maxDocumentBytes);
    return settings.base64 ? 2 * limit : limit;
  }

  bool claimIdle(bool* worked, std::string* error) {
    const StreamNames& s = settings_.streams;
    nextClaim_ = Clock::now() + claimEvery_;
    const Reply reply = run(link_, s,
                            {"EVAL", kClaimScript, "2", s.input, claims_, s.group, s.consumer,
                             idleText_, claimCursor_, batchText_},
                            "XAUTOCLAIM", error);
    if (!reply) return false;
    if (!isArray(reply.get(), 2) || reply->element[1]->type != REDIS_REPLY_INTEGER) {
      return failed("XAUTOCLAIM: an answer of another form", error);
    }
    claimCursor_ = std::string(replyText(reply->element[0]));
    if (!pruneConsumers(error)) return false;
    // The scan of the pending entries goes on at the next step.
    if (claimCursor_ != "0-0") nextClaim_ = Clock::now();
    const long long claimed = reply->element[1]->integer;
    if (claimed <= 0) return true;
    *worked = true;
    counts_->claimed += static_cast<unsigned long long>(claimed);
    readOwnFromStart();
    std::fprintf(stderr, "quillmar-open-worker: %s: claimed %lld entries idle for %s ms or more\n",
                 s.consumer.c_str(), claimed, idleText_.c_str());
    return true;
  }

  // Consumers idle for --idle-ms with nothing pending are removed, so that
  // names of past processes do not pile up in the group. Checked and removed
  // in one script: a consumer given entries in between keeps them.
  bool pruneConsumers(std::string* error) {
    const StreamNames& s = settings_.streams;
    const Reply reply =
        run(link_, s, {"EVAL", kPruneScript, "1", s.input, s.group, s.consumer, idleText_}, "XINFO",
            error);
    if (!reply) return false;
    if (reply->type != REDIS_REPLY_INTEGER)
      return failed("XINFO: an answer of another form", error);
    counts_->consumersRemoved += static_cast<unsigned long long>(reply->integer);
    return true;
  }

  void readOwnFromStart() {
    readOwn_ = true;
    ownCursor_ = "0-0";
  }

  // Own pending entries first (after a restart, a claim or a refused
  // commit), then new ones.
  bool read(std::string* error) {
    const StreamNames& s = settings_.streams;
    Command script = {"EVAL", kReadScript, "3", s.input, s.deadLetter, claims_, s.group};
    script.insert(script.end(), {s.consumer, readOwn_ ? "1" : "0", ownCursor_, batchText_,
                                 budgetText_, limitText_, deliveriesText_});
    script.insert(script.end(),
                  {kTooManyDeliveries.id, kTooManyDeliveries.reason,
                   failureId(OpenFailure::kTooLarge), failureName(OpenFailure::kTooLarge)});
    script.insert(script.end(), readTexts_.begin(), readTexts_.end());
    Reply reply = run(link_, s, script, "XREADGROUP", error);
    if (!reply) return false;
    if (!parseRead(std::move(reply), &batch_)) {
      return failed("XREADGROUP: an answer of another form", error);
    }
    return true;
  }

  OpenResult openEntry(const Entry& entry) const {
    OpenResult result =
        settings_.base64 ? opener_->openBase64(entry.payload) : opener_->open(entry.payload);
#ifdef QUILLMAR_WORKER_TEST_HOOKS
    applyTestHooks(&result);
#endif
    return result;
  }

  static std::size_t recordBytes(const Outcome& outcome) {
    constexpr std::size_t kFraming = 64;
    return kFraming + outcome.entry->id.size() + outcome.opened.text.size() +
           outcome.opened.keyName.size() + outcome.reason.size() + outcome.assessment.size() +
           outcome.seenKey.size() + outcome.challengeKey.size();
  }

  // Opens the batch's entries in order and commits their records whenever
  // the next one would take the commit past the byte budget.
  bool openAndCommit(std::string* error) {
    chunk_.clear();
    std::size_t chunkBytes = 0;
    for (const Entry& entry : batch_.entries) {
      Outcome outcome;
      outcome.entry = &entry;
      if (entry.state == EntryState::kMissing) {
        outcome.kind = kNoPayloadField.id;
        outcome.reason = kNoPayloadField.reason;
      } else if (entry.state == EntryState::kPayload) {
        OpenResult result = openEntry(entry);
        if (result) {
          outcome.opened = std::move(*result);
        } else {
          const OpenFailure failure = result.error();
          ++counts_->failures[failureId(failure)];
          outcome.kind = failureId(failure);
          outcome.reason = failureReason(failure, entry.payload, settings_.base64);
          // Out of memory or a failed random draw may pass: the entry stays
          // pending, to be claimed again once idle, up to the delivery limit.
          if (failure == OpenFailure::kInternal) {
            ++counts_->kept;
            std::fprintf(stderr,
                         "quillmar-open-worker: %s: %.*s: %s (%.*s); left pending for a retry\n",
                         settings_.streams.consumer.c_str(), static_cast<int>(entry.id.size()),
                         entry.id.data(), outcome.reason.c_str(),
                         static_cast<int>(outcome.kind.size()), outcome.kind.data());
            continue;
          }
        }
      }
      if (settings_.assess && entry.state == EntryState::kPayload && outcome.kind.empty()) {
        assessEntry(entry, &outcome);
      }
      const std::size_t bytes = recordBytes(outcome);
      if (!chunk_.empty() && chunkBytes + bytes > settings_.maxBatchBytes) {
        bool refused = false;
        if (!commit(&refused, error)) return false;
        if (refused) return true;
        chunk_.clear();
        chunkBytes = 0;
      }
      chunk_.push_back(std::move(outcome));
      chunkBytes += bytes;
    }
    bool refused = false;
    return chunk_.empty() || commit(&refused, error);
  }

  // The assessment of an opened entry, and the key of its sealed bytes
  // (decoded from Base64 first, so that its forms are one payload).
  void assessEntry(const Entry& entry, Outcome* outcome) const {
    AssessOptions options;
    options.attestation = settings_.attestation;
    const Assessment assessment = assess(outcome->opened.text, options);
    outcome->assessment = assessmentJson(assessment);
    if (settings_.failOn != nullptr) {
      outcome->matchField = true;
      outcome->matched = settings_.failOn->matches(assessment);
    }
    const AttestationResult& attestation = assessment.attestation;
    // Only a verified chain takes its challenge: a forged one proves nothing
    // and must not use up a challenge issued to a real phone.
    if (settings_.attestation != nullptr && attestation.verified &&
        !attestation.description->challenge.empty()) {
      outcome->challengeKey =
          challengeKey(settings_.streams, hexText(attestation.description->challenge));
    }
    std::string bytes;
    const bool decoded = settings_.base64 && decodeBase64(entry.payload, &bytes);
    outcome->seenKey =
        seenKey(settings_.streams, digestHex(payloadDigest(decoded ? bytes : entry.payload)));
  }

  // The seen keys of the chunk's assessed records, or their challenge keys.
  std::vector<std::string_view> assessedKeys(std::string Outcome::*key) const {
    std::vector<std::string_view> keys;
    for (const Outcome& outcome : chunk_) {
      if (!(outcome.*key).empty() && !outcome.seenKey.empty() && outcome.kind.empty()) {
        keys.push_back(outcome.*key);
      }
    }
    return keys;
  }

  bool commit(bool* refused, std::string* error) {
    const StreamNames& s = settings_.streams;
    // The seen keys go into KEYS, after the four fixed ones, then the
    // challenge keys.
    const std::vector<std::string_view> seenKeys = assessedKeys(&Outcome::seenKey);
    const std::vector<std::string_view> challengeKeys = assessedKeys(&Outcome::challengeKey);
    const std::string keyCount = std::to_string(4 + seenKeys.size() + challengeKeys.size());
    Command script = {"EVAL", kCommitScript, keyCount, s.output, s.deadLetter, s.input, claims_};
    script.insert(script.end(), seenKeys.begin(), seenKeys.end());
    script.insert(script.end(), challengeKeys.begin(), challengeKeys.end());
    script.insert(script.end(), {s.group, batch_.claims});
    script.insert(script.end(), commitTexts_.begin(), commitTexts_.end());
    std::vector<std::string_view> fields;
    // One count per record, one key place per assessed record; reserved, so
    // the views of them stay valid.
    std::vector<std::string> fieldCounts;
    fieldCounts.reserve(chunk_.size());
    std::vector<std::string> keyPlaces;
    keyPlaces.reserve(seenKeys.size());
    std::vector<std::string> challengePlaces;
    challengePlaces.reserve(seenKeys.size());
    std::size_t challengesPlaced = 0;
    for (const Outcome& outcome : chunk_) {
      fields.clear();
      const std::string_view action = recordOf(outcome, &fields);
      fieldCounts.push_back(std::to_string(fields.size() / 2));
      script.insert(script.end(), {action, outcome.entry->id, fieldCounts.back()});
      script.insert(script.end(), fields.begin(), fields.end());
      if (action == kAssessedAction) {
        keyPlaces.push_back(std::to_string(5 + keyPlaces.size()));
        challengePlaces.push_back("0");
        if (!outcome.challengeKey.empty()) {
          challengePlaces.back() = std::to_string(5 + seenKeys.size() + challengesPlaced++);
        }
        script.insert(script.end(), {keyPlaces.back(), replayWindowText_, challengePlaces.back()});
      }
    }
    const Reply reply = run(link_, s, script, "commit", error);
    if (!reply) return false;
    if (reply->type == REDIS_REPLY_NIL) {
      // Entries were claimed since this batch was read: read again what is
      // still ours.
      *refused = true;
      ++counts_->retried;
      readOwnFromStart();
      return true;
    }
    for (const Outcome& outcome : chunk_) {
      if (outcome.entry->state == EntryState::kDeleted) continue;
      if (outcome.kind.empty()) {
        ++counts_->opened;
        countKeyPair(outcome.opened);
      } else {
        ++counts_->rejected;
        ++counts_->deadLetters[std::string(outcome.kind)];
      }
    }
    return true;
  }

  void countKeyPair(const OpenedPayload& opened) {
    const std::size_t index = opened.keyIndex;
    KeyPairCount& count = counts_->documentsByKey[opener_->keyFingerprint(index)];
    if (count.name.empty()) count.name = opener_->keyName(index);
    ++count.documents;
  }

  void countBatch(double seconds) {
    ++counts_->batches;
    counts_->batchSecondsSum += seconds;
    std::size_t bucket = 0;
    while (bucket < kBatchSecondsBuckets && seconds > kBatchSecondsBounds[bucket]) ++bucket;
    ++counts_->batchSeconds[bucket];
  }

  RedisLink* link_;
  const std::unique_ptr<PayloadOpener>& opener_;
  const WorkerSettings& settings_;
  WorkerCounts* counts_;
  const std::string claims_;
  const std::string batchText_;
  const std::string idleText_;
  const std::string budgetText_;
  const std::string limitText_;
  const std::string deliveriesText_;
  const std::string replayWindowText_;
  const std::vector<std::string> readTexts_;
  const std::vector<std::string> commitTexts_;
  const Clock::duration claimEvery_;
  Clock::time_point nextClaim_ = Clock::now();
  std::string claimCursor_ = "0-0";
  bool readOwn_ = true;
  std::string ownCursor_ = "0-0";
  ReadBatch batch_;
  std::vector<Outcome> chunk_;
};

void sleepMs(int ms) {
  // Returns early on a signal, so a stop is seen at once.
  ::poll(nullptr, 0, ms);
}

}  // namespace

std::size_t payloadLimit(std::size_t maxDocumentBytes) {
  constexpr std::size_t kWrapping = 4096;  // gzip wrapper, AES padding, RSA block
  return maxDocumentBytes + maxDocumentBytes / 8192 + kWrapping;
}

OpenLimits workerOpenLimits(const WorkerSettings& settings) {
  OpenLimits limits;
  limits.maxOutputBytes = settings.maxDocumentBytes;
  limits.maxInputBytes = payloadLimit(settings.maxDocumentBytes);
  return limits;
}

std::size_t peakMemoryBound(const WorkerSettings& settings) {
  // The process itself, its libraries and key ring.
  constexpr std::size_t kBaseline = std::size_t{24} << 20;
  const std::size_t document = settings.maxDocumentBytes;
  const std::size_t field = payloadLimit(document) * (settings.base64 ? 2 : 1);
  const std::size_t read = std::max(settings.maxBatchBytes, field);
  const std::size_t commit = std::max(settings.maxBatchBytes, document);
  // A read reply and the buffer it was parsed from; a commit's documents, the
  // command made of them and its copy in the output buffer; one open: its
  // Base64 decoding and plaintext, and its document as it grows.
  return kBaseline + 2 * read + 3 * commit + 2 * field + 2 * document;
}

std::string keyPairList(const PayloadOpener& opener) {
  std::string list;
  for (std::size_t i = 0; i < opener.keyCount(); ++i) {
    list += (i == 0 ? "" : ", ") + opener.keyName(i) + " " + opener.keyFingerprint(i);
  }
  return list;
}

std::string summaryLine(const std::string& consumer, const WorkerCounts& counts) {
  std::string line = "quillmar-open-worker: " + consumer + ": " + std::to_string(counts.payloads) +
                     " payloads, " + std::to_string(counts.opened) + " opened, " +
                     std::to_string(counts.rejected) + " rejected";
  if (!counts.deadLetters.empty()) {
    line += " (";
    const char* separator = "";
    for (const auto& [kind, count] : counts.deadLetters) {
      line += separator + kind + " " + std::to_string(count);
      separator = ", ";
    }
    line += ")";
  }
  line += ", " + std::to_string(counts.kept) + " left for a retry, " +
          std::to_string(counts.claimed) + " claimed, " + std::to_string(counts.batches) +
          " batches, " + std::to_string(counts.retried) + " commits refused";
  return line;
}

std::vector<DeadLetterKind> deadLetterKinds() {
  std::vector<DeadLetterKind> kinds;
  for (int i = 1; i < kOpenFailureCount; ++i) {
    const auto failure = static_cast<OpenFailure>(i);
    if (failure != OpenFailure::kInternal)
      kinds.push_back({failureId(failure), failureName(failure)});
  }
  kinds.push_back(kTooManyDeliveries);
  kinds.push_back(kNoPayloadField);
  return kinds;
}

std::string deadLetterKindList() {
  std::string list;
  for (const DeadLetterKind& kind : deadLetterKinds()) {
    list += (list.empty() ? "" : ", ") + std::string(kind.id);
  }
  return list;
}

const DeadLetterKind* findDeadLetterKind(std::string_view id) {
  static const std::vector<DeadLetterKind> kKinds = deadLetterKinds();
  for (const DeadLetterKind& kind : kKinds) {
    if (id == kind.id) return &kind;
  }
  return nullptr;
}

bool replayDeadLetters(RedisLink* link, const StreamNames& streams, const DeadLetterKind& kind,
                       unsigned long long* moved, std::string* error) {
  constexpr const char* kSlice = "1000";
  const std::vector<std::string> texts = replayScriptTexts();
  *moved = 0;
  if (!checkSlots(*link, streams, {"dead-letter"}, error)) return false;
  std::string cursor = "0-0";
  do {
    Command script = {"EVAL",      kReplayScript, "2",   streams.deadLetter, streams.input, kind.id,
                      kind.reason, cursor,        kSlice};
    script.insert(script.end(), texts.begin(), texts.end());
    const Reply reply = run(link, streams, script, "replay", error);
    if (!reply) return false;
    if (!isArray(reply.get(), 2) || reply->element[1]->type != REDIS_REPLY_INTEGER) {
      return failed("replay: an answer of another form", error);
    }
    cursor = std::string(replyText(reply->element[0]));
    *moved += static_cast<unsigned long long>(reply->element[1]->integer);
  } while (!cursor.empty());
  return true;
}

std::string slotMismatch(const StreamNames& streams, const std::vector<std::string>& others) {
  const std::string remedy =
      "; on a Redis Cluster give the streams one hash tag, as the defaults' {quillmar} does";
  if (hashTag(streams.input).empty()) {
    return "the input " + streams.input +
           " has no hash tag, so the keys named after it are in other slots" + remedy;
  }
  const int slot = keySlot(streams.input);
  std::string mismatch;
  for (const std::string& what : others) {
    const std::string& name = what == "output" ? streams.output : streams.deadLetter;
    if (keySlot(name) == slot) continue;
    if (!mismatch.empty()) mismatch += ", ";
    mismatch.append("the ").append(what).append(" ").append(name).append(" in slot ");
    mismatch += std::to_string(keySlot(name));
  }
  if (mismatch.empty()) return "";
  return "the streams are in different hash slots (the input " + streams.input + " in slot " +
         std::to_string(slot) + ", " + mismatch + ")" + remedy;
}

std::string claimsKey(const StreamNames& streams) {
  return streams.input + ":claims:" + streams.group;
}

std::string seenKey(const StreamNames& streams, const std::string& digestHex) {
  return streams.input + ":seen:" + digestHex;
}

std::string challengeKey(const StreamNames& streams, const std::string& challengeHex) {
  return streams.input + ":challenge:" + challengeHex;
}

bool runWorker(RedisLink* link, const std::unique_ptr<PayloadOpener>& opener,
               const WorkerSettings& settings, const volatile std::sig_atomic_t* stop,
               WorkerCounts* counts, std::string* error, const IdleWait& wait) {
  return runShards(link, opener, {settings}, stop, counts, error, wait);
}

StreamNames shardStreams(const StreamNames& streams, unsigned shards, unsigned shard) {
  if (shards <= 1) return streams;
  StreamNames names = streams;
  names.input = shardKey(streams.input, shard);
  names.output = shardKey(streams.output, shard);
  names.deadLetter = shardKey(streams.deadLetter, shard);
  return names;
}

namespace {

bool startShard(RedisLink* link, const StreamNames& streams, std::string* error) {
  return checkSlots(*link, streams, {"output", "dead-letter"}, error) &&
         checkStreams(link, streams, error) && ensureGroup(link, streams, error);
}

// A batch of each shard that is due; one that had nothing is due again
// after `idle`. *worked when any had something.
bool stepDueShards(const std::vector<std::unique_ptr<Worker>>& workers, Clock::duration idle,
                   const volatile std::sig_atomic_t* stop, std::vector<Clock::time_point>* due,
                   bool* worked, std::string* error) {
  for (std::size_t i = 0; i < workers.size() && *stop == 0; ++i) {
    if (Clock::now() < (*due)[i]) continue;
    bool one = false;
    if (!workers[i]->step(&one, error)) return false;
    *worked = *worked || one;
    if (!one) (*due)[i] = Clock::now() + idle;
  }
  return true;
}

// Until the first shard is due again, at most `most`.
int msUntilDue(const std::vector<Clock::time_point>& due, int most) {
  const auto next = *std::min_element(due.begin(), due.end()) - Clock::now();
  return static_cast<int>(
      std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next).count(), 0, most));
}

}  // namespace

bool runShards(RedisLink* link, const std::unique_ptr<PayloadOpener>& opener,
               const std::vector<WorkerSettings>& shards, const volatile std::sig_atomic_t* stop,
               WorkerCounts* counts, std::string* error, const IdleWait& wait) {
  std::vector<std::unique_ptr<Worker>> workers;
  for (const WorkerSettings& settings : shards) {
    if (!startShard(link, settings.streams, error)) return false;
    workers.push_back(std::make_unique<Worker>(link, opener, settings, counts));
  }
  // A shard that had nothing is read again after the idle time, as a
  // worker of one shard would, while the others go on.
  const auto idle = std::chrono::milliseconds(shards.front().idlePollMs);
  std::vector<Clock::time_point> due(workers.size(), Clock::now());
  while (*stop == 0) {
    bool worked = false;
    if (!stepDueShards(workers, idle, stop, &due, &worked, error)) return false;
    const int waitMs = worked || *stop != 0 ? 0 : msUntilDue(due, shards.front().idlePollMs);
    if (wait) {
      wait(waitMs);
    } else if (waitMs > 0) {
      sleepMs(waitMs);
    }
  }
  for (const WorkerSettings& settings : shards) {
    if (!leaveGroup(link, settings.streams, error)) return false;
  }
  return true;
}

}  // namespace quillmar
