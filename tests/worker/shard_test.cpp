// A sharded input on one redis-server: each shard keeps every guarantee of
// a single input (written once or dead-lettered, claims, poison entries,
// replays within the window, dead letters replayed), workers serve every
// shard or a subset, and --produce puts each payload in its shard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_fixture.h"
#include "tests/worker/shard_checks.h"
#include "tools/opener/shards.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

const StreamNames kStreams = {"{s}:in", "{s}:out", "{s}:dead", "g", ""};

std::vector<StreamNames> shardsOf(unsigned count) {
  std::vector<StreamNames> shards;
  for (unsigned k = 0; k < count; ++k) shards.push_back(shardStreams(kStreams, count, k));
  return shards;
}

std::vector<std::string> streamArgs(const RedisServer& redis, unsigned shards) {
  return {"--redis",  redis.address(), "--input",       kStreams.input,
          "--output", kStreams.output, "--dead-letter", kStreams.deadLetter,
          "--group",  kStreams.group,  "--shards",      std::to_string(shards)};
}

std::vector<std::string> workerArgs(const RedisServer& redis, unsigned shards,
                                    const std::string& consumer,
                                    const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {QUILLMAR_TEST_WORKER_TOOL,
                                   "--dev",
                                   "--consumer",
                                   consumer,
                                   "--idle-ms",
                                   "300",
                                   "--batch",
                                   "16"};
  const std::vector<std::string> streams = streamArgs(redis, shards);
  args.insert(args.end(), streams.begin(), streams.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string document(std::size_t n) {
  return "{\"device\":{\"n\":" + std::to_string(n) + ",\"shard\":\"test\"}}";
}

// Writes each payload to a file of the folder and adds them all with
// --produce; returns each one's stream and ID, in order.
std::vector<EntryKey> produce(const RedisServer& redis, unsigned shards, const TempFolder& folder,
                              const std::vector<std::string>& payloads,
                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {QUILLMAR_TEST_WORKER_TOOL, "--produce"};
  const std::vector<std::string> streams = streamArgs(redis, shards);
  args.insert(args.end(), streams.begin(), streams.end());
  args.insert(args.end(), extra.begin(), extra.end());
  static int files = 0;
  for (const std::string& payload : payloads) {
    args.push_back(folder.path() + "/p" + std::to_string(files++));
    writeFile(args.back(), payload);
  }
  const ToolRun run = runTool(args);
  if (run.status != 0) throw std::runtime_error("--produce failed: " + run.err);
  return producedEntries(run.out);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(ShardNames, TheHashTagOfEachNameIsNumbered) {
  const struct {
    const char* key;
    const char* tag;
    const char* shard3;  // "" when it cannot be sharded
  } cases[] = {
      {"{quillmar}:payloads", "quillmar", "{quillmar-3}:payloads"},
      {"in:{t}:x", "t", "in:{t-3}:x"},
      {"{a}{b}", "a", "{a-3}{b}"},  // the first tag counts
      {"{}:in{t}", "", ""},         // an empty first tag: none at all
      {"}{t}", "t", "}{t-3}"},
      {"{open", "", ""},
      {"plain", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashTag(c.key), c.tag) << c.key;
    EXPECT_EQ(shardKey(c.key, 3), c.shard3) << c.key;
  }
  const StreamNames one = shardStreams(kStreams, 1, 0);
  EXPECT_EQ(one.input, kStreams.input);
  const StreamNames five = shardStreams(kStreams, 6, 5);
  EXPECT_EQ(five.input + " " + five.output + " " + five.deadLetter + " " + five.group,
            "{s-5}:in {s-5}:out {s-5}:dead g");
  EXPECT_EQ(claimsKey(five), "{s-5}:in:claims:g");
  EXPECT_EQ(seenKey(five, "ab"), "{s-5}:in:seen:ab");
}

// The same sealed bytes go to one shard whatever their form, and payloads
// spread over every shard.
TEST(ShardNames, ADigestPicksTheSameShardForEitherFormAndSpreads) {
  std::mt19937 random(7);
  constexpr unsigned kShards = 6;
  std::vector<int> counts(kShards);
  for (int i = 0; i < 1200; ++i) {
    std::string bytes(160 + i % 50, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const unsigned shard = shardOfPayload(bytes, false, kShards);
    ASSERT_LT(shard, kShards);
    EXPECT_EQ(shardOfPayload(base64Of(bytes), true, kShards), shard);
    ++counts[shard];
  }
  for (unsigned k = 0; k < kShards; ++k) {
    EXPECT_GT(counts[k], 120) << "shard " << k;
    EXPECT_LT(counts[k], 280) << "shard " << k;
  }
  EXPECT_EQ(shardOfPayload("not base64 at all!", true, kShards),
            shardOfPayload("not base64 at all!", false, kShards));
}

// A worker of --shard 1 serves that shard alone; a worker of every shard
// then takes the rest, and the entries a dead consumer held in another shard,
// which it claims there. Dead letters replay into their own shard.
TEST(ShardedWorker, EachShardIsServedAndWrittenOnce) {
  constexpr unsigned kShards = 3;
  RedisServer redis;
  const auto link = redis.connect();
  const TempFolder folder;
  std::vector<std::string> payloads;
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string good = sealWithDevKey(document(i));
    if (i % 6 == 5) {
      payloads.push_back(good.substr(0, 100));
      outcomes.push_back({"", "too_short"});
    } else if (i % 6 == 4) {
      std::string bad = good;
      bad[bad.size() - 7] ^= 0x20;
      payloads.push_back(bad);
      outcomes.push_back({"", "bad_key"});
    } else {
      payloads.push_back(good);
      outcomes.push_back({document(i), ""});
    }
  }
  const std::vector<EntryKey> entries = produce(redis, kShards, folder, payloads);
  ASSERT_EQ(entries.size(), payloads.size());
  Ledger ledger;
  std::map<std::string, int> perShard;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first,
              shardStreams(kStreams, kShards, shardOfPayload(payloads[i], false, kShards)).input);
    ledger[entries[i]] = outcomes[i];
    ++perShard[entries[i].first];
  }
  ASSERT_EQ(perShard.size(), kShards) << "every shard has entries";
  const std::vector<StreamNames> shards = shardsOf(kShards);

  // A consumer that died holding two entries of shard 2.
  mustCommand(link.get(), {"XGROUP", "CREATE", shards[2].input, "g", "0"});
  mustCommand(link.get(),
              {"XREADGROUP", "GROUP", "g", "gone", "COUNT", "2", "STREAMS", shards[2].input, ">"});

  ChildProcess one(workerArgs(redis, kShards, "one", {"--shard", "1"}), folder.path() + "/one.err");
  const long long inOne = perShard[shards[1].input];
  ASSERT_TRUE(waitUntil([&] { return writtenInShards(oneLink(link.get()), {shards[1]}) == inOne; },
                        std::chrono::seconds(20)))
      << one.errors();
  EXPECT_EQ(writtenInShards(oneLink(link.get()), {shards[0], shards[2]}), 0);
  EXPECT_EQ(mustCommand(link.get(), {"XINFO", "GROUPS", shards[0].input})->elements, 0u)
      << "shard 0 untouched";
  EXPECT_NE(one.errors().find("; shards 1 of 3 ({s-1}:in, ...)"), std::string::npos)
      << one.errors();

  ChildProcess all(workerArgs(redis, kShards, "all"), folder.path() + "/all.err");
  ASSERT_TRUE(waitUntil(
      [&] {
        return writtenInShards(oneLink(link.get()), shards) ==
                   static_cast<long long>(entries.size()) &&
               pendingInShards(oneLink(link.get()), shards) == 0;
      },
      std::chrono::seconds(30)))
      << all.errors();
  for (ChildProcess* worker : {&one, &all}) {
    worker->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(worker->wait(), 0)) << worker->errors();
  }
  const LedgerCheck check = checkLedger(oneLink(link.get()), shards, ledger);
  EXPECT_EQ(check.problems, "");
  EXPECT_NE(all.errors().find("claimed 2 entries"), std::string::npos) << all.errors();
  EXPECT_EQ(mustCommand(link.get(), {"GET", claimsKey(shards[2])})->str, std::string("1"));

  ToolRun replay = runTool(workerArgs(redis, kShards, "r", {"--replay", "bad_key"}));
  ASSERT_EQ(replay.status, 0) << replay.err;
  for (const StreamNames& shard : shards) {
    std::size_t bad = 0;
    for (const auto& [key, outcome] : ledger)
      bad += key.first == shard.input && outcome.kind == "bad_key";
    EXPECT_NE(
        replay.out.find("moved " + std::to_string(bad) + " dead letters of kind bad_key from " +
                        shard.deadLetter + " back to " + shard.input),
        std::string::npos)
        << replay.out;
    for (const Fields& entry : readStream(link.get(), shard.input)) {
      if (!entry.count("original_id")) continue;
      const auto first = ledger.find({shard.input, entry.at("original_id")});
      ASSERT_NE(first, ledger.end()) << "a replay into another shard";
      EXPECT_EQ(first->second.kind, "bad_key");
    }
  }
}

// By digest the same sealed bytes go to the same shard, where --assess
// remembers them: the copies are replays. Round robin takes each shard in
// turn (and would let a copy into another shard unseen).
TEST(ShardedWorker, ReplaysAreSeenInTheShardTheDigestPicks) {
  constexpr unsigned kShards = 4;
  RedisServer redis;
  const auto link = redis.connect();
  const TempFolder folder;
  const std::string payload = sealWithDevKey(document(1));
  const std::vector<EntryKey> copies = produce(redis, kShards, folder, {payload, payload, payload});
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[1].first, copies[0].first);
  EXPECT_EQ(copies[2].first, copies[0].first);

  const std::vector<StreamNames> shards = shardsOf(kShards);
  ChildProcess worker(workerArgs(redis, kShards, "w", {"--assess"}), folder.path() + "/w.err");
  ASSERT_TRUE(waitUntil([&] { return writtenInShards(oneLink(link.get()), shards) == 3; },
                        std::chrono::seconds(20)))
      << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  std::string output;
  for (const StreamNames& shard : shards) {
    if (shard.input == copies[0].first) output = shard.output;
  }
  const std::vector<Fields> records = readStream(link.get(), output);
  ASSERT_EQ(records.size(), 3u);
  const char* kReplayed = "\"replayed\":{\"detected\":true";
  EXPECT_EQ(records[0].at("assessment").find(kReplayed), std::string::npos);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(records[i].at("id"), copies[i].second);
    EXPECT_NE(records[i].at("assessment").find(kReplayed), std::string::npos) << i;
    EXPECT_NE(
        records[i].at("assessment").find("the same sealed bytes as entry " + copies[0].second),
        std::string::npos);
  }

  const std::vector<EntryKey> turns = produce(
      redis, kShards, folder, std::vector<std::string>(5, payload), {"--shard-by", "round-robin"});
  ASSERT_EQ(turns.size(), 5u);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i].first, shards[i % kShards].input) << i;
  }
}

// A file that cannot be read stops --produce there: what came before it is
// added and listed, and the message says how many.
TEST(ShardedWorker, AProducerThatCannotReadAFileListsWhatItAdded) {
  RedisServer redis;
  const TempFolder folder;
  std::vector<std::string> args = {QUILLMAR_TEST_WORKER_TOOL, "--produce"};
  const std::vector<std::string> streams = streamArgs(redis, 2);
  args.insert(args.end(), streams.begin(), streams.end());
  for (const char* name : {"/a", "/b"}) {
    args.push_back(folder.path() + name);
    writeFile(args.back(), sealWithDevKey(document(args.size())));
  }
  args.push_back(folder.path() + "/missing");
  const ToolRun run = runTool(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read " + folder.path() + "/missing (2 of 3 payloads added"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(producedEntries(run.out).size(), 2u) << run.out;
}

// An entry of one shard that kills every worker opening it ends as a dead
// letter of that shard after --max-deliveries tries, each worker replaced as
// a supervisor would; the other shards' entries are written meanwhile.
TEST(ShardedWorker, AnEntryThatKillsItsWorkerIsDeadLetteredInItsShard) {
  constexpr unsigned kShards = 3;
  RedisServer redis;
  const auto link = redis.connect();
  const TempFolder folder;
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < 30; ++i) {
    payloads.push_back(sealWithDevKey(i == 7 ? "{\"poison\":true}" : document(i)));
  }
  const std::vector<EntryKey> entries = produce(redis, kShards, folder, payloads);
  Ledger ledger;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ledger[entries[i]] = i == 7 ? Outcome{"", "too_many_deliveries"} : Outcome{document(i), ""};
  }
  const std::vector<StreamNames> shards = shardsOf(kShards);
  int deaths = 0;
  bool done = false;
  for (int start = 0; start < 8 && !done; ++start) {
    std::vector<std::string> args =
        workerArgs(redis, kShards, "w" + std::to_string(start), {"--max-deliveries", "3"});
    args[0] = QUILLMAR_TEST_HOOKED_WORKER_TOOL;
    args.insert(args.begin(), {"env", "QUILLMAR_WORKER_TEST_CRASH=poison"});
    ChildProcess worker(args, folder.path() + "/w.err");
    const bool finished = waitUntil(
        [&] {
          done = writtenInShards(oneLink(link.get()), shards) == 30 &&
                 pendingInShards(oneLink(link.get()), shards) == 0;
          return done || !worker.running();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(finished) << worker.errors();
    if (!worker.running()) {
      const int status = worker.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << worker.errors();
      ++deaths;
      continue;
    }
    worker.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(checkLedger(oneLink(link.get()), shards, ledger).problems, "");
}

}  // namespace
}  // namespace quillmar::testing
