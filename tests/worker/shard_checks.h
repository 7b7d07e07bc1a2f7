// What the tests of a sharded input check, on one Redis or a cluster: where
// each payload went, and that it ended exactly once in its shard's output or
// dead-letter stream.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A stream's entries, their fields by name, read in slices; empty when the
// stream does not exist.
template <class Link>
std::vector<Fields> readStream(Link* link, const std::string& stream);

// What each shard's output and dead-letter streams hold, against the ledger:
// the problems found, one a line ("" when each entry is there exactly once
// as it should be); `unknown` counts records of no entry of the ledger.
struct LedgerCheck {
  std::string problems;
  long long missing = 0;
  long long duplicates = 0;
  long long unknown = 0;
};
template <class Link>
LedgerCheck checkLedger(Link* link, const std::vector<StreamNames>& shards, const Ledger& ledger);

// Entries pending in the shards' groups, summed.
template <class Link>
long long pendingInShards(Link* link, const std::vector<StreamNames>& shards);

// Records in the shards' output and dead-letter streams, summed.
template <class Link>
long long writtenInShards(Link* link, const std::vector<StreamNames>& shards);

// The templates, over any link with command().


template <class Link>
Reply linkCommand(Link* link, const Command& command) {
  std::string error;
  Reply reply = link->command(command, &error);
  if (!reply) throw std::runtime_error(std::string(command[0]) + ": " + error);
  return reply;
}

template <class Link>
std::vector<Fields> readStream(Link* link, const std::string& stream) {
  std::vector<Fields> entries;
  std::string from = "-";
  for (;;) {
    const Reply reply = linkCommand(link, {"XRANGE", stream, from, "+", "COUNT", "5000"});
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const redisReply* fields = reply->element[i]->element[1];
      Fields entry;
      for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
        entry[std::string(replyText(fields->element[f]))] =
            std::string(replyText(fields->element[f + 1]));
      }
      entries.push_back(entry);
    }
    if (reply->elements < 5000) return entries;
    from = "(" + std::string(replyText(reply->element[reply->elements - 1]->element[0]));
  }
}

template <class Link>
LedgerCheck checkLedger(Link* link, const std::vector<StreamNames>& shards, const Ledger& ledger) {
  LedgerCheck check;
  std::ostringstream problems;
  std::map<EntryKey, int> seen;
  auto note = [&](const StreamNames& shard, const Fields& record, bool dead) {
    const EntryKey key{shard.input, record.count("id") ? record.at("id") : ""};
    const auto want = ledger.find(key);
    if (want == ledger.end()) {
      ++check.unknown;
      problems << shard.output << ": a record of no entry: " << key.second << "\n";
      return;
    }
    ++seen[key];
    const Outcome& outcome = want->second;
    if (dead != outcome.document.empty()) {
      problems << key.first << " " << key.second << ": " << (dead ? "dead-lettered" : "opened")
               << (dead ? " as " + record.at("kind") : "") << "\n";
    } else if (!dead && record.at("document") != outcome.document) {
      problems << key.first << " " << key.second << ": another document\n";
    } else if (dead && record.at("kind") != outcome.kind) {
      problems << key.first << " " << key.second << ": " << record.at("kind") << ", not "
               << outcome.kind << "\n";
    }
  };
  for (const StreamNames& shard : shards) {
    for (const Fields& record : readStream(link, shard.output)) note(shard, record, false);
    for (const Fields& record : readStream(link, shard.deadLetter)) note(shard, record, true);
  }
  for (const auto& [key, outcome] : ledger) {
    const int times = seen[key];
    if (times == 1) continue;
    if (times == 0) {
      ++check.missing;
    } else {
      ++check.duplicates;
    }
    if (check.missing + check.duplicates <= 20) {
      problems << key.first << " " << key.second << ": written " << times << " times\n";
    }
  }
  check.problems = problems.str();
  return check;
}

template <class Link>
long long pendingInShards(Link* link, const std::vector<StreamNames>& shards) {
  long long pending = 0;
  for (const StreamNames& shard : shards) {
    std::string error;
    const Reply reply = link->command({"XPENDING", shard.input, shard.group}, &error);
    if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements > 0) {
      pending += reply->element[0]->integer;
    }
  }
  return pending;
}

template <class Link>
long long writtenInShards(Link* link, const std::vector<StreamNames>& shards) {
  long long written = 0;
  for (const StreamNames& shard : shards) {
    written += linkCommand(link, {"XLEN", shard.output})->integer +
               linkCommand(link, {"XLEN", shard.deadLetter})->integer;
  }
  return written;
}

}  // namespace quillmar::testing
