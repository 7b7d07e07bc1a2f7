#include "tools/worker/stream_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPayloadField = "payload";

// Writes a batch's records and acknowledges it, run inside MULTI/EXEC. A
// command that fails inside EXEC does not stop the others, so an XADD to a
// key that became another type while workers ran would fail while the XACK
// went through. The script checks both streams before it writes anything and
// refuses the whole batch instead; a refused batch stays pending.
//   KEYS: output, dead-letter, input. ARGV: group, then per entry its kind
//   ("document", "rejected" or "deleted"), its ID and two values.
constexpr std::string_view kCommitScript = R"lua(
for _, key in ipairs({KEYS[1], KEYS[2]}) do
  local kind = redis.call('TYPE', key)['ok']
  if kind ~= 'stream' and kind ~= 'none' then
    return redis.error_reply('WRONGTYPE ' .. key .. ' holds a ' .. kind .. ', not a stream')
  end
end
local ids = {}
for i = 2, #ARGV, 4 do
  if ARGV[i] == 'document' then
    redis.call('XADD', KEYS[1], '*', 'id', ARGV[i + 1], 'document', ARGV[i + 2], 'key', ARGV[i + 3])
  elseif ARGV[i] == 'rejected' then
    redis.call('XADD', KEYS[2], '*', 'id', ARGV[i + 1], 'failure', ARGV[i + 2], 'payload',
               ARGV[i + 3])
  end
  ids[#ids + 1] = ARGV[i + 1]
end
local acked = 0
for first = 1, #ids, 1000 do
  acked = acked + redis.call('XACK', KEYS[3], ARGV[1], unpack(ids, first, math.min(first + 999, #ids)))
end
return acked
)lua";

struct Entry {
  std::string id;
  std::string_view payload;  // points into the read reply
  bool hasPayload = false;
  bool deleted = false;  // trimmed from the stream while pending: acknowledged only
  OpenResult opened;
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

// The group starts at the stream's first entry, so nothing added before the
// first worker came up is skipped.
bool ensureGroup(RedisLink* link, const StreamNames& streams, std::string* error) {
  std::vector<Reply> replies;
  if (!link->pipeline({{"XGROUP", "CREATE", streams.input, streams.group, "0", "MKSTREAM"}},
                      &replies, error)) {
    return false;
  }
  if (!isErrorReply(replies[0].get()) || replyText(replies[0].get()).rfind("BUSYGROUP", 0) == 0) {
    return true;
  }
  return checkReply(replies[0], "cannot create the consumer group", error);
}

// A stream key of another type would have every batch refused by the commit
// script, and a claims key that INCR cannot bump would let claims through
// unfenced: refuse to start instead. Asking in one MULTI also finds keys that
// a cluster holds in different slots.
bool checkStreams(RedisLink* link, const StreamNames& streams, std::string* error) {
  std::vector<Reply> replies;
  if (!link->pipeline({{"MULTI"},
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
  for (std::size_t i = 0; i < 4 && types->type == REDIS_REPLY_ARRAY && i < types->elements; ++i) {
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
  std::vector<Reply> replies;
  if (!link->pipeline({{"XPENDING", streams.input, streams.group, "-", "+", "1", streams.consumer}},
                      &replies, error) ||
      !checkReply(replies[0], "XPENDING", error)) {
    return false;
  }
  if (replies[0]->type != REDIS_REPLY_ARRAY || replies[0]->elements != 0) return true;
  return link->command({"XGROUP", "DELCONSUMER", streams.input, streams.group, streams.consumer},
                       error) != nullptr;
}

// XREADGROUP's answer: [[stream, [[id, [field, value, ...]], ...]]] or nil.
void parseEntries(const redisReply* reply, std::vector<Entry>* entries) {
  entries->clear();
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements == 0) return;
  const redisReply* stream = reply->element[0];
  if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2) return;
  const redisReply* list = stream->element[1];
  for (std::size_t i = 0; list->type == REDIS_REPLY_ARRAY && i < list->elements; ++i) {
    const redisReply* item = list->element[i];
    if (item->type != REDIS_REPLY_ARRAY || item->elements < 2) continue;
    Entry entry;
    entry.id = std::string(replyText(item->element[0]));
    const redisReply* fields = item->element[1];
    entry.deleted = fields->type != REDIS_REPLY_ARRAY;
    for (std::size_t f = 0; !entry.deleted && f + 1 < fields->elements; f += 2) {
      if (replyText(fields->element[f]) == kPayloadField) {
        entry.payload = replyText(fields->element[f + 1]);
        entry.hasPayload = true;
      }
    }
    entries->push_back(std::move(entry));
  }
}

bool opened(const Entry& entry) { return entry.hasPayload && entry.opened.ok(); }

class Worker {
 public:
  Worker(RedisLink* link, const PayloadOpener& opener, const WorkerSettings& settings,
         WorkerCounts* counts)
      : link_(link),
        opener_(opener),
        settings_(settings),
        counts_(counts),
        claims_(claimsKey(settings.streams)),
        batchText_(std::to_string(settings.batch)),
        idleText_(std::to_string(settings.idleMs)),
        blockText_(std::to_string(settings.blockMs)),
        claimEvery_(std::chrono::milliseconds(std::clamp(settings.idleMs / 2, 50L, 5000L))) {}

  bool step(std::string* error) {
    if (Clock::now() >= nextClaim_ && !claimIdle(error)) return false;
    Reply read;
    if (!readBatch(&read, error)) return false;
    parseEntries(read.get(), &entries_);
    if (entries_.empty()) {
      readOwn_ = false;  // nothing of ours is pending any more
      return true;
    }
    for (Entry& entry : entries_) {
      if (!entry.hasPayload) continue;
      entry.opened =
          settings_.base64 ? opener_.openBase64(entry.payload) : opener_.open(entry.payload);
    }
    return commit(error);
  }

 private:
  // Claims entries left idle by other consumers; they are then read again
  // from this consumer's own pending list, under WATCH like any batch.
  bool claimIdle(std::string* error) {
    const StreamNames& s = settings_.streams;
    nextClaim_ = Clock::now() + claimEvery_;
    std::vector<Reply> replies;
    if (!link_->pipeline(
            {{"UNWATCH"}, {"XPENDING", s.input, s.group, "IDLE", idleText_, "-", "+", "1"}},
            &replies, error) ||
        !checkReply(replies[1], "XPENDING", error)) {
      return false;
    }
    if (replies[1]->type != REDIS_REPLY_ARRAY || replies[1]->elements == 0) return true;
    if (!link_->pipeline({{"MULTI"},
                          {"INCR", claims_},
                          {"XAUTOCLAIM", s.input, s.group, s.consumer, idleText_, "0-0", "COUNT",
                           batchText_, "JUSTID"},
                          {"EXEC"}},
                         &replies, error)) {
      return false;
    }
    const redisReply* exec = replies[3].get();
    if (!checkReply(replies[3], "XAUTOCLAIM", error)) return false;
    if (exec->type != REDIS_REPLY_ARRAY || exec->elements < 2) return true;
    // The claim went through unfenced: a slow owner's EXEC would not be
    // refused, so this worker must not write what it claimed.
    if (isErrorReply(exec->element[0])) {
      return failed(
          "cannot bump the claims key " + claims_ + ": " + std::string(replyText(exec->element[0])),
          error);
    }
    const redisReply* claim = exec->element[1];
    if (isErrorReply(claim)) return failed("XAUTOCLAIM: " + std::string(replyText(claim)), error);
    const std::size_t claimed =
        claim->type == REDIS_REPLY_ARRAY && claim->elements >= 2 ? claim->element[1]->elements : 0;
    if (claimed == 0) return true;
    counts_->claimed += claimed;
    readOwn_ = true;
    if (claimed == settings_.batch) nextClaim_ = Clock::now();  // maybe more
    std::fprintf(stderr, "quillmar-open-worker: %s: claimed %zu entries idle for %s ms or more\n",
                 s.consumer.c_str(), claimed, idleText_.c_str());
    return true;
  }

  // Own pending entries first (after a restart, a claim or a refused EXEC),
  // then new ones.
  bool readBatch(Reply* read, std::string* error) {
    const StreamNames& s = settings_.streams;
    Command command = {"XREADGROUP", "GROUP", s.group, s.consumer, "COUNT", batchText_};
    if (!readOwn_) {
      command.push_back("BLOCK");
      command.push_back(blockText_);
    }
    command.push_back("STREAMS");
    command.push_back(s.input);
    command.push_back(readOwn_ ? "0" : ">");
    std::vector<Reply> replies;
    if (!link_->pipeline({{"WATCH", claims_}, command}, &replies, error) ||
        !checkReply(replies[0], "WATCH", error) || !checkReply(replies[1], "XREADGROUP", error)) {
      return false;
    }
    *read = std::move(replies[1]);
    return true;
  }

  // The entry's four arguments of the commit script.
  static void addRecord(const Entry& entry, Command* script) {
    if (entry.deleted) {
      script->insert(script->end(), {"deleted", entry.id, "", ""});
    } else if (opened(entry)) {
      script->insert(script->end(),
                     {"document", entry.id, entry.opened.text, entry.opened.keyName});
    } else {
      const std::string_view failure =
          entry.hasPayload ? failureName(entry.opened.failure) : "no payload field";
      script->insert(script->end(), {"rejected", entry.id, failure, entry.payload});
    }
  }

  bool commit(std::string* error) {
    const StreamNames& s = settings_.streams;
    Command script = {"EVAL", kCommitScript, "3", s.output, s.deadLetter, s.input, s.group};
    for (const Entry& entry : entries_) addRecord(entry, &script);
    const std::vector<Command> commands = {{"MULTI"}, script, {"EXEC"}};
    std::vector<Reply> replies;
    if (!link_->pipeline(commands, &replies, error)) return false;
    for (const Reply& reply : replies) {
      if (!checkReply(reply, "MULTI/EXEC", error)) return false;
    }
    const redisReply* exec = replies.back().get();
    if (exec->type == REDIS_REPLY_NIL) {
      // Some of these entries were claimed since they were read: read what is
      // still ours again.
      ++counts_->retried;
      readOwn_ = true;
      return true;
    }
    for (std::size_t i = 0; exec->type == REDIS_REPLY_ARRAY && i < exec->elements; ++i) {
      if (isErrorReply(exec->element[i])) {
        return failed("MULTI/EXEC: " + std::string(replyText(exec->element[i])), error);
      }
    }
    for (const Entry& entry : entries_) {
      if (opened(entry)) {
        ++counts_->opened;
      } else if (!entry.deleted) {
        ++counts_->rejected;
      }
    }
    return true;
  }

  RedisLink* link_;
  const PayloadOpener& opener_;
  const WorkerSettings& settings_;
  WorkerCounts* counts_;
  const std::string claims_;
  const std::string batchText_;
  const std::string idleText_;
  const std::string blockText_;
  const Clock::duration claimEvery_;
  Clock::time_point nextClaim_ = Clock::now();
  bool readOwn_ = true;
  std::vector<Entry> entries_;
};

}  // namespace

std::string claimsKey(const StreamNames& streams) {
  return streams.input + ":claims:" + streams.group;
}

bool runWorker(RedisLink* link, const PayloadOpener& opener, const WorkerSettings& settings,
               const volatile std::sig_atomic_t* stop, WorkerCounts* counts, std::string* error) {
  if (!checkStreams(link, settings.streams, error) || !ensureGroup(link, settings.streams, error)) {
    return false;
  }
  Worker worker(link, opener, settings, counts);
  while (*stop == 0) {
    if (!worker.step(error)) return false;
  }
  return leaveGroup(link, settings.streams, error);
}

}  // namespace quillmar
