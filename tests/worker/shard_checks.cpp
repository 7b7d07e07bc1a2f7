#include "tests/worker/shard_checks.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/opener/run_tool.h"

namespace quillmar::testing {

TempFolder::TempFolder() : path_(makeTempDir()) {}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<EntryKey> producedEntries(const std::string& output) {
  std::vector<EntryKey> entries;
  std::istringstream lines(output);
  std::string stream;
  std::string id;
  while (lines >> stream >> id) entries.emplace_back(stream, id);
  return entries;
}

namespace {

Reply linkCommand(RedisLink* link, const Command& command) {
  std::string error;
  Reply reply = link->command(command, &error);
  if (!reply) throw std::runtime_error(std::string(command[0]) + ": " + error);
  return reply;
}

}  // namespace

RedisLink* MasterLinks::of(const std::string& key) {
  RedisLink*& known = byKey_[key];
  if (known != nullptr) return known;
  const std::string master = cluster_.masterOf(cluster_.keySlot(key));
  std::unique_ptr<RedisLink>& link = links_[master];
  if (!link) link = cluster_.connect(master);
  known = link.get();
  return known;
}

void spreadShards(RedisCluster* cluster, const std::vector<StreamNames>& shards) {
  std::vector<std::string> masters = cluster->masters();
  std::sort(masters.begin(), masters.end());
  for (std::size_t k = 0; k < shards.size(); ++k) {
    const int slot = cluster->keySlot(shards[k].input);
    const std::string& wanted = masters[k % masters.size()];
    if (cluster->masterOf(slot) != wanted) cluster->moveSlot(slot, wanted);
  }
}

LinkFor oneLink(RedisLink* link) {
  return [link](const std::string&) { return link; };
}

std::vector<Fields> readStream(RedisLink* link, const std::string& stream) {
  constexpr std::size_t kSlice = 5000;
  std::vector<Fields> entries;
  std::string from = "-";
  for (;;) {
    const Reply reply =
        linkCommand(link, {"XRANGE", stream, from, "+", "COUNT", std::to_string(kSlice)});
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const redisReply* fields = reply->element[i]->element[1];
      Fields entry;
      for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
        entry[std::string(replyText(fields->element[f]))] =
            std::string(replyText(fields->element[f + 1]));
      }
      entries.push_back(entry);
    }
    if (reply->elements < kSlice) return entries;
    from = "(" + std::string(replyText(reply->element[reply->elements - 1]->element[0]));
  }
}

LedgerCheck checkLedger(const LinkFor& linkFor, const std::vector<StreamNames>& shards,
                        const Ledger& ledger) {
  LedgerCheck check;
  std::ostringstream problems;
  std::map<EntryKey, int> seen;
  auto note = [&](const StreamNames& shard, const Fields& record, bool dead) {
    const EntryKey key{shard.input, record.count("id") != 0 ? record.at("id") : ""};
    const auto want = ledger.find(key);
    if (want == ledger.end()) {
      ++check.unknown;
      problems << (dead ? shard.deadLetter : shard.output)
               << ": a record of no entry: " << key.second << "\n";
      return;
    }
    ++seen[key];
    const Outcome& outcome = want->second;
    if (dead != outcome.document.empty()) {
      problems << key.first << " " << key.second << ": "
               << (dead ? "dead-lettered as " + record.at("kind") : std::string("opened")) << "\n";
    } else if (!dead && record.at("document") != outcome.document) {
      problems << key.first << " " << key.second << ": another document\n";
    } else if (dead && record.at("kind") != outcome.kind) {
      problems << key.first << " " << key.second << ": " << record.at("kind") << ", not "
               << outcome.kind << "\n";
    }
  };
  for (const StreamNames& shard : shards) {
    for (const Fields& record : readStream(linkFor(shard.output), shard.output)) {
      note(shard, record, false);
    }
    for (const Fields& record : readStream(linkFor(shard.deadLetter), shard.deadLetter)) {
      note(shard, record, true);
    }
  }
  for (const auto& [key, outcome] : ledger) {
    const int times = seen[key];
    if (times == 1) continue;
    if (times == 0) {
      ++check.missing;
      check.missingEntries.push_back(key);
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

long long pendingInShards(const LinkFor& linkFor, const std::vector<StreamNames>& shards) {
  long long pending = 0;
  for (const StreamNames& shard : shards) {
    std::string error;
    const Reply reply =
        linkFor(shard.input)->command({"XPENDING", shard.input, shard.group}, &error);
    if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements > 0) {
      pending += reply->element[0]->integer;
    }
  }
  return pending;
}

long long writtenInShards(const LinkFor& linkFor, const std::vector<StreamNames>& shards) {
  long long written = 0;
  for (const StreamNames& shard : shards) {
    written += linkCommand(linkFor(shard.output), {"XLEN", shard.output})->integer +
               linkCommand(linkFor(shard.deadLetter), {"XLEN", shard.deadLetter})->integer;
  }
  return written;
}

}  // namespace quillmar::testing
