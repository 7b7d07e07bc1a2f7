// Workers on a sharded input over a real Redis Cluster (3 masters, a replica
// each) on loopback: 20,000 payloads over 6 shards through 4 workers while a
// shard's slot moves to another master, a master is killed and its replica
// takes over, and a worker is killed holding entries. Each payload ends
// exactly once in its shard's output or dead letters, none stays pending,
// and no worker stops; what the failover lost (the entries Redis had
// acknowledged but not yet replicated) is counted and reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_cluster_fixture.h"
#include "tests/worker/redis_fixture.h"
#include "tests/worker/shard_checks.h"
#include "tools/opener/shards.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

const StreamNames kStreams = {"{c}:in", "{c}:out", "{c}:dead", "g", ""};
constexpr unsigned kShards = 6;
constexpr std::size_t kPayloads = 20000;
constexpr std::size_t kChunk = 500;
// Above the IDs Redis gives now (milliseconds since 1970), which the first
// chunk gets through --produce.
constexpr unsigned long long kFirstId = 1ULL << 42;

std::vector<StreamNames> shardNames() {
  std::vector<StreamNames> shards;
  for (unsigned k = 0; k < kShards; ++k) shards.push_back(shardStreams(kStreams, kShards, k));
  return shards;
}

std::vector<std::string> streamArgs(const RedisCluster& cluster) {
  return {"--redis",  cluster.seedList(), "--input",       kStreams.input,
          "--output", kStreams.output,    "--dead-letter", kStreams.deadLetter,
          "--group",  kStreams.group,     "--shards",      std::to_string(kShards)};
}

std::string document(std::size_t n) {
  return "{\"device\":{\"n\":" + std::to_string(n) + ",\"cluster\":\"test\"}}";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Adds entries through the worker's own cluster link, in a thread of its
// own, at a steady pace, so that payloads keep coming while the cluster
// changes. The IDs are the test's own: an entry tried again after a failure
// whose outcome is unknown (a master killed with the XADD on its way) is
// added unless it is there already, which Redis says by refusing the ID.
class Producer {
 public:
  Producer(const RedisCluster& cluster, const std::vector<EntryKey>& keys,
           const std::vector<std::string>& payloads, std::size_t from)
      : keys_(keys), payloads_(payloads) {
    settings_.seeds = cluster.addresses();
    settings_.readTimeoutMs = 5000;
    thread_ = std::thread([this, from] { run(from); });
  }
  ~Producer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t added() const { return added_; }
  const std::string& failure() const { return failure_; }
  int retries() const { return retries_; }

 private:
  void run(std::size_t from) {
    RedisLink link(settings_);
    for (std::size_t i = from; i < keys_.size(); ++i) {
      if (!addOne(&link, i)) return;
      added_ = i + 1;
      // About 2,000 a second: the run lasts through the events.
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool addOne(RedisLink* link, std::size_t i) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    std::string error;
    while (Clock::now() < end) {
      error.clear();
      const Reply reply =
          link->command(keys_[i].first,
                        {"XADD", keys_[i].first, keys_[i].second, "payload", payloads_[i]}, &error);
      if (reply ||
          error.find("equal or smaller than the target stream top item") != std::string::npos) {
        return true;
      }
      ++retries_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (link->broken()) link->reconnect(&error);
    }
    failure_ = keys_[i].first + " " + keys_[i].second + ": " + error;
    return false;
  }

  const std::vector<EntryKey>& keys_;
  const std::vector<std::string>& payloads_;
  RedisLinkSettings settings_;
  std::atomic<std::size_t> added_{0};
  std::atomic<int> retries_{0};
  std::string failure_;
  std::thread thread_;
};

long long pendingOf(MasterLinks* masters, const std::vector<StreamNames>& shards,
                    const std::string& consumer) {
  long long pending = 0;
  for (const StreamNames& shard : shards) {
    std::string error;
    const Reply reply =
        masters->of(shard.input)
            ->command({"XPENDING", shard.input, shard.group, "-", "+", "100000", consumer}, &error);
    if (reply && reply->type == REDIS_REPLY_ARRAY)
      pending += static_cast<long long>(reply->elements);
  }
  return pending;
}

// Shards whose group has not been delivered the stream's last entry.
int undeliveredInShards(MasterLinks* masters, const std::vector<StreamNames>& shards) {
  int undelivered = 0;
  for (const StreamNames& shard : shards) {
    RedisLink* link = masters->of(shard.input);
    const Reply last = mustCommand(link, {"XREVRANGE", shard.input, "+", "-", "COUNT", "1"});
    if (last->elements == 0) continue;
    const std::string_view lastId = replyText(last->element[0]->element[0]);
    const Reply groups = mustCommand(link, {"XINFO", "GROUPS", shard.input});
    bool delivered = false;
    for (std::size_t g = 0; g < groups->elements; ++g) {
      const redisReply* group = groups->element[g];
      Fields fields;
      for (std::size_t f = 0; f + 1 < group->elements; f += 2) {
        fields[std::string(replyText(group->element[f]))] =
            std::string(replyText(group->element[f + 1]));
      }
      delivered =
          delivered || (fields["name"] == shard.group && fields["last-delivered-id"] == lastId);
    }
    undelivered += delivered ? 0 : 1;
  }
  return undelivered;
}

TEST(ClusterShards, EveryPayloadOnceThroughAReshardAFailoverAndAKilledWorker) {
  RedisCluster cluster;
  const std::vector<StreamNames> shards = shardNames();
  spreadShards(&cluster, shards);
  MasterLinks masters(cluster);

  // The payloads, one in ten that does not open, each with its shard by
  // digest and an ID of its own.
  std::vector<std::string> payloads;
  std::vector<EntryKey> keys;
  Ledger ledger;
  for (std::size_t i = 0; i < kPayloads; ++i) {
    std::string payload = sealWithDevKey(document(i));
    Outcome outcome{document(i), ""};
    if (i % 10 == 3) {
      payload.resize(100);
      outcome = {"", "too_short"};
    }
    const unsigned shard = shardOfPayload(payload, false, kShards);
    keys.emplace_back(shards[shard].input, std::to_string(kFirstId + i) + "-1");
    payloads.push_back(std::move(payload));
    ledger[keys.back()] = outcome;
  }

  // The first chunk through --produce, as a tool would add it.
  const TempFolder folder;
  std::vector<std::string> produce = {QUILLMAR_TEST_WORKER_TOOL, "--produce"};
  const std::vector<std::string> streams = streamArgs(cluster);
  produce.insert(produce.end(), streams.begin(), streams.end());
  for (std::size_t i = 0; i < kChunk; ++i) {
    produce.push_back(folder.path() + "/p" + std::to_string(i));
    writeFile(produce.back(), payloads[i]);
  }
  const ToolRun produced = runTool(produce);
  ASSERT_EQ(produced.status, 0) << produced.err;
  const std::vector<EntryKey> producedKeys = producedEntries(produced.out);
  ASSERT_EQ(producedKeys.size(), kChunk);
  for (std::size_t i = 0; i < kChunk; ++i) {
    ASSERT_EQ(producedKeys[i].first, keys[i].first) << "the tool and the digest agree";
    ledger.erase(keys[i]);
    keys[i] = producedKeys[i];
    ledger[keys[i]] = i % 10 == 3 ? Outcome{"", "too_short"} : Outcome{document(i), ""};
  }

  std::vector<std::unique_ptr<ChildProcess>> workers;
  for (int w = 0; w < 4; ++w) {
    std::vector<std::string> args = {QUILLMAR_TEST_WORKER_TOOL,
                                     "--dev",
                                     "--consumer",
                                     "w" + std::to_string(w),
                                     "--idle-ms",
                                     "1000",
                                     "--batch",
                                     "32"};
    args.insert(args.end(), streams.begin(), streams.end());
    workers.push_back(
        std::make_unique<ChildProcess>(args, folder.path() + "/w" + std::to_string(w) + ".err"));
  }

  // The rest from the producer's thread, with the events between them while
  // the payloads come.
  const int movedSlot = cluster.keySlot(shards[0].input);
  const int failedSlot = cluster.keySlot(shards[1].input);
  const std::string killedMaster = cluster.masterOf(failedSlot);
  std::set<std::string> onKilledMaster;
  for (const StreamNames& shard : shards) {
    if (cluster.masterOf(cluster.keySlot(shard.input)) == killedMaster) {
      onKilledMaster.insert(shard.input);
    }
  }
  Producer producer(cluster, keys, payloads, kChunk);
  const auto waitForProducer = [&](std::size_t count) {
    waitUntil([&] { return producer.added() >= count || !producer.failure().empty(); },
              std::chrono::seconds(60));
  };
  waitForProducer(kPayloads / 4);
  cluster.moveSlot(movedSlot, cluster.otherMaster(movedSlot));
  waitForProducer(kPayloads / 2);
  cluster.killMaster(failedSlot);
  masters.forget();
  waitForProducer(3 * kPayloads / 4);
  // Stopped while it holds entries, then killed.
  bool holding = false;
  for (int tries = 0; tries < 500 && !holding; ++tries) {
    workers[0]->signal(SIGSTOP);
    holding = pendingOf(&masters, shards, "w0") > 0;
    if (!holding) {
      workers[0]->signal(SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  EXPECT_TRUE(holding) << "w0 never held an entry";
  workers[0]->signal(SIGKILL);
  workers[0]->wait();
  producer.join();
  ASSERT_EQ(producer.failure(), "");

  const auto written = [&] { return writtenInShards(masters.linkFor(), shards); };
  const bool drained = waitUntil(
      [&] {
        return pendingInShards(masters.linkFor(), shards) == 0 &&
               undeliveredInShards(&masters, shards) == 0;
      },
      std::chrono::seconds(90));
  std::string errors;
  for (int w = 1; w < 4; ++w) errors += workers[w]->errors();
  ASSERT_TRUE(drained) << written() << " written of " << ledger.size() << ", "
                       << pendingInShards(masters.linkFor(), shards) << " pending, "
                       << undeliveredInShards(&masters, shards) << " shards not read to the end\n"
                       << errors;
  for (int w = 1; w < 4; ++w) EXPECT_TRUE(workers[w]->running()) << workers[w]->errors();
  EXPECT_EQ(pendingInShards(masters.linkFor(), shards), 0);

  // A missing payload is one the failover lost: its input entry went with
  // the old master before it reached the replica. Anything else is a fault.
  const LedgerCheck check = checkLedger(masters.linkFor(), shards, ledger);
  EXPECT_EQ(check.duplicates, 0) << check.problems;
  EXPECT_EQ(check.unknown, 0) << check.problems;
  long long lost = 0;
  for (const EntryKey& key : check.missingEntries) {
    EXPECT_TRUE(onKilledMaster.count(key.first))
        << key.first << " " << key.second << " missing, not on the failed master";
    const Reply entry =
        mustCommand(masters.of(key.first), {"XRANGE", key.first, key.second, key.second});
    EXPECT_EQ(entry->elements, 0u)
        << key.first << " " << key.second << " is in the input but was never written";
    ++lost;
  }
  std::printf("failover of %s lost %lld of %zu payloads (the producer tried %d XADDs again)\n",
              killedMaster.c_str(), lost, ledger.size(), producer.retries());
  RecordProperty("payloads_lost_in_failover", static_cast<int>(lost));
  EXPECT_NE(errors.find("claimed"), std::string::npos) << "w0's entries were taken over";

  for (int w = 1; w < 4; ++w) {
    workers[w]->signal(SIGTERM);
    const int status = workers[w]->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << workers[w]->errors();
  }
}

// Under --assess each shard's master keeps its replay memory: one that may
// evict it stops the worker, whichever shard it holds.
TEST(ClusterShards, AnEvictingMasterOfAnyShardIsRefusedUnderAssess) {
  RedisCluster cluster;
  const std::vector<StreamNames> shards = shardNames();
  spreadShards(&cluster, shards);
  // A master that holds shards but not the slot of the names before sharding.
  const std::string unsharded = cluster.masterOf(cluster.keySlot(kStreams.input));
  std::string evicting;
  for (const StreamNames& shard : shards) {
    const std::string master = cluster.masterOf(cluster.keySlot(shard.input));
    if (master != unsharded) evicting = master;
  }
  ASSERT_FALSE(evicting.empty());
  mustCommand(cluster.connect(evicting).get(),
              {"CONFIG", "SET", "maxmemory-policy", "volatile-lru"});
  std::vector<std::string> args = {QUILLMAR_TEST_WORKER_TOOL, "--dev", "--assess"};
  const std::vector<std::string> streams = streamArgs(cluster);
  args.insert(args.end(), streams.begin(), streams.end());
  const TempFolder folder;
  ChildProcess worker(args, folder.path() + "/w.err");
  // A worker that missed the policy would run on: it gets 30 s to stop.
  const bool stopped = waitUntil([&] { return !worker.running(); }, std::chrono::seconds(30));
  if (!stopped) worker.signal(SIGKILL);
  const int status = worker.wait();
  ASSERT_TRUE(stopped) << "the worker started: " << worker.errors();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << worker.errors();
  EXPECT_NE(worker.errors().find("maxmemory-policy is volatile-lru"), std::string::npos)
      << worker.errors();
}

}  // namespace
}  // namespace quillmar::testing
