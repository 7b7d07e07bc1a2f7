// The Redis link and the worker against a real Redis Cluster on loopback:
// commands reach their slot's master from any seed, redirections of a slot
// on the move are followed, a cluster that is down is waited out for a
// bounded time, a master that fails over is found again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_cluster_fixture.h"
#include "tests/worker/redis_fixture.h"
#include "tools/worker/stream_worker.h"

namespace quillmar::testing {
namespace {

// A write to a connection the server closed is an error, not a death.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<RedisLink> linkTo(const std::vector<std::string>& seeds, int clusterWaitMs = 5000) {
  RedisLinkSettings settings;
  settings.seeds = seeds;
  settings.readTimeoutMs = 10000;
  settings.clusterWaitMs = clusterWaitMs;
  std::string error;
  auto link = RedisLink::connect(settings, &error);
  if (!link) throw std::runtime_error(error);
  return link;
}

Reply mustCommandOn(RedisLink* link, const std::string& key, const Command& command) {
  std::string error;
  Reply reply = link->command(key, command, &error);
  if (!reply) throw std::runtime_error(std::string(command[0]) + ": " + error);
  return reply;
}

// Keys in the cluster's slot of a tag: "{tag}name".
long long keysInSlot(const RedisCluster& cluster, const std::string& node, int slot) {
  return mustInteger(cluster.connect(node).get(),
                     {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)});
}

TEST(RedisClusterFixture, MovesSlotsFailsOverAndLeavesNothingBehind) {
  std::string dir;
  {
    RedisCluster cluster;
    dir = cluster.dir();
    ASSERT_EQ(cluster.addresses().size(), 6u);
    EXPECT_EQ(cluster.masters().size(), 3u);
    const int slot = cluster.keySlot("{quillmar}:payloads");
    const std::string owner = cluster.masterOf(slot);
    mustCommand(cluster.connect(owner).get(), {"XADD", "{quillmar}:payloads", "*", "payload", "x"});

    const std::string to = cluster.otherMaster(slot);
    cluster.moveSlot(slot, to);
    EXPECT_EQ(cluster.masterOf(slot), to);
    EXPECT_EQ(keysInSlot(cluster, to, slot), 1);

    const std::string promoted = cluster.failOver(slot);
    EXPECT_NE(promoted, to);
    EXPECT_EQ(cluster.replicasOf(promoted), std::vector<std::string>{to});

    const std::string survivor = cluster.killMaster(slot);
    EXPECT_NE(survivor, promoted);
    EXPECT_FALSE(cluster.running(promoted));
    EXPECT_EQ(keysInSlot(cluster, survivor, slot), 1);
    cluster.restart(promoted);
    EXPECT_EQ(cluster.replicasOf(survivor), std::vector<std::string>{promoted});
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ClusterLink, KeySlotsAreTheClustersOwn) {
  RedisCluster cluster;
  // Hash tag rules: the first '{', the next '}', a non-empty text between.
  const std::vector<std::string> keys = {"",
                                         "foo",
                                         "123456789",
                                         "{",
                                         "}",
                                         "{}",
                                         "{}x",
                                         "x{}",
                                         "a{b}c",
                                         "{b}",
                                         "{user1000}.following",
                                         "{user1000}.followers",
                                         "foo{}{bar}",
                                         "foo{{bar}}zap",
                                         "foo{bar}{zap}",
                                         "{quillmar}:payloads",
                                         "{quillmar-5}:in",
                                         std::string("\xff\x00{\x01}", 5),
                                         "{a",
                                         "a}"};
  for (const std::string& key : keys) {
    EXPECT_EQ(keySlot(key), cluster.keySlot(key)) << "key \"" << key << "\"";
  }
  std::mt19937 random(25);
  for (int i = 0; i < 300; ++i) {
    std::string key(random() % 24, '\0');
    for (char& c : key) c = "ab{}:-\x01\xfe"[random() % 8];
    ASSERT_EQ(keySlot(key), cluster.keySlot(key)) << "key \"" << key << "\"";
  }
}

// A key on each master: "{k0}", "{k1}", ... until every master holds one.
std::map<std::string, std::string> keyPerMaster(const RedisCluster& cluster) {
  std::map<std::string, std::string> keys;  // master: key
  for (int i = 0; keys.size() < cluster.masters().size(); ++i) {
    const std::string key = "{k" + std::to_string(i) + "}";
    keys.emplace(cluster.masterOf(cluster.keySlot(key)), key);
  }
  return keys;
}

TEST(ClusterLink, CommandsReachTheirSlotsMasterFromAnySeed) {
  RedisCluster cluster;
  const std::map<std::string, std::string> keys = keyPerMaster(cluster);
  for (const std::string& seed : cluster.addresses()) {
    const auto link = linkTo({seed});
    EXPECT_TRUE(link->cluster());
    for (const auto& [master, key] : keys) {
      EXPECT_EQ(link->addressFor(key), master) << "from " << seed;
      mustCommandOn(link.get(), key, {"SET", key, seed});
      EXPECT_EQ(replyText(mustCommandOn(link.get(), key, {"GET", key}).get()), seed);
      EXPECT_EQ(keysInSlot(cluster, master, cluster.keySlot(key)), 1) << key << " from " << seed;
    }
  }
  // A seed that does not answer is passed over.
  const auto link = linkTo({"127.0.0.1:1", cluster.addresses()[4]});
  EXPECT_TRUE(link->cluster());
  // Without a key the pipeline goes to one node, and each command that
  // another master holds goes on there; the replies keep their order.
  std::vector<Command> sets;
  for (const auto& [master, key] : keys) sets.push_back({"SET", key, master});
  std::vector<Command> gets;
  for (const auto& [master, key] : keys) gets.push_back({"GET", key});
  std::vector<Reply> replies;
  std::string error;
  ASSERT_TRUE(link->pipeline(sets, &replies, &error)) << error;
  ASSERT_TRUE(link->pipeline(gets, &replies, &error)) << error;
  std::size_t i = 0;
  for (const auto& [master, key] : keys) EXPECT_EQ(replyText(replies[i++].get()), master) << key;
}

TEST(ClusterLink, EveryConnectionAuthenticates) {
  ClusterLayout layout;
  layout.password = "s3cret";
  RedisCluster cluster(layout);
  RedisLinkSettings settings;
  settings.seeds = {cluster.addresses()[3]};
  settings.passwordFile = cluster.passwordFile();
  std::string error;
  const auto link = RedisLink::connect(settings, &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_TRUE(link->cluster());
  for (const auto& [master, key] : keyPerMaster(cluster)) {
    EXPECT_NE(link->command(key, {"SET", key, "1"}, &error), nullptr) << master << ": " << error;
  }
  writeFile(cluster.dir() + "/wrong", "guess\n");
  settings.passwordFile = cluster.dir() + "/wrong";
  RedisLink refused(settings);
  EXPECT_FALSE(refused.reconnect(&error));
  EXPECT_FALSE(refused.broken()) << "a refused AUTH is not worth a retry";
  EXPECT_NE(error.find("WRONGPASS"), std::string::npos) << error;
}

// A server before 7.0 has no CLUSTER SHARDS, and an ACL or a proxy may
// refuse both: the map then comes from CLUSTER SLOTS, or from the
// redirections alone.
TEST(ClusterLink, TheMapComesFromClusterSlotsOrFromRedirections) {
  RedisCluster cluster;
  struct Case {
    const char* user;
    const char* refused;
    bool mapped;
  };
  const Case cases[] = {{"old", "-cluster|shards", true}, {"proxied", "-cluster", false}};
  writeFile(cluster.dir() + "/acl-password", "pw\n");
  for (const Case& c : cases) {
    for (const std::string& node : cluster.addresses()) {
      mustCommand(cluster.connect(node).get(),
                  {"ACL", "SETUSER", c.user, "on", ">pw", "~*", "&*", "+@all", c.refused});
    }
    RedisLinkSettings settings;
    settings.seeds = {cluster.addresses()[1]};
    settings.user = c.user;
    settings.passwordFile = cluster.dir() + "/acl-password";
    std::string error;
    const auto link = RedisLink::connect(settings, &error);
    ASSERT_NE(link, nullptr) << c.user << ": " << error;
    EXPECT_EQ(link->cluster(), c.mapped) << c.user;
    for (const auto& [master, key] : keyPerMaster(cluster)) {
      if (c.mapped) {
        EXPECT_EQ(link->addressFor(key), master) << c.user;
      }
      EXPECT_NE(link->command(key, {"SET", key, c.user}, &error), nullptr)
          << c.user << ": " << error;
      EXPECT_EQ(link->addressFor(key), master) << c.user << ": the redirection is remembered";
    }
  }
}

// Nodes name themselves by IP, by host name, or not at all ("?" in the map,
// an empty host in MOVED: the host of the node asked).
TEST(ClusterLink, EndpointsByIpHostNameOrNone) {
  const std::vector<std::vector<std::string>> endpoints = {
      {"--cluster-preferred-endpoint-type", "ip"},
      {"--cluster-preferred-endpoint-type", "hostname", "--cluster-announce-hostname", "localhost"},
      {"--cluster-preferred-endpoint-type", "unknown-endpoint"}};
  for (const std::vector<std::string>& args : endpoints) {
    ClusterLayout layout;
    layout.extraArgs = args;
    RedisCluster cluster(layout);
    const std::string type = args[1];
    const auto link = linkTo({cluster.addresses()[0]});
    for (const auto& [master, key] : keyPerMaster(cluster)) {
      mustCommandOn(link.get(), key, {"SET", key, type});
      EXPECT_EQ(keysInSlot(cluster, master, cluster.keySlot(key)), 1) << type << " " << key;
    }
    const std::string key = "{k0}";
    const int slot = cluster.keySlot(key);
    cluster.moveSlot(slot, cluster.otherMaster(slot));
    std::string error;
    const Reply moved = link->command(key, {"GET", key}, &error);
    ASSERT_NE(moved, nullptr) << type << ": " << error;
    EXPECT_EQ(replyText(moved.get()), type);
  }
}

TEST(ClusterLink, AMovedSlotIsFollowedAndTheMapReadAgain) {
  RedisCluster cluster;
  const auto link = linkTo({cluster.addresses()[0]});
  const std::string key = "{moving}:stream";
  const int slot = cluster.keySlot(key);
  mustCommandOn(link.get(), key, {"XADD", key, "*", "payload", "1"});
  const std::string from = cluster.masterOf(slot);
  const std::string to = cluster.otherMaster(slot);
  cluster.moveSlot(slot, to);

  EXPECT_EQ(link->addressFor(key), from);  // it has not heard yet
  EXPECT_EQ(mustCommandOn(link.get(), key, {"XLEN", key})->integer, 1);
  EXPECT_EQ(link->addressFor(key), to);
  // A transaction refused at its first command goes again whole.
  std::vector<Reply> replies;
  std::string error;
  cluster.moveSlot(slot, from);
  ASSERT_TRUE(
      link->pipeline(key, {{"MULTI"}, {"XADD", key, "*", "payload", "2"}, {"XLEN", key}, {"EXEC"}},
                     &replies, &error))
      << error;
  ASSERT_EQ(replies.back()->type, REDIS_REPLY_ARRAY) << replyText(replies.back().get());
  EXPECT_EQ(replies.back()->element[1]->integer, 2);
  EXPECT_EQ(link->addressFor(key), from);
}

TEST(ClusterLink, AskMidMigrationGoesToTheImportingNodeOnce) {
  RedisCluster cluster;
  const auto link = linkTo(cluster.addresses());
  const std::string moved = "{half}:moved";
  const std::string stays = "{half}:stays";
  const int slot = cluster.keySlot(moved);
  for (const std::string& key : {moved, stays}) {
    mustCommandOn(link.get(), key, {"SET", key, key});
  }
  const std::string from = cluster.masterOf(slot);
  const std::string to = cluster.otherMaster(slot);
  cluster.beginSlotMove(slot, to, {moved});

  EXPECT_EQ(replyText(mustCommandOn(link.get(), moved, {"GET", moved}).get()), moved);
  EXPECT_EQ(replyText(mustCommandOn(link.get(), stays, {"GET", stays}).get()), stays);
  // A new key goes where ASK sends it; the map still names the owner.
  mustCommandOn(link.get(), "{half}:new", {"SET", "{half}:new", "1"});
  EXPECT_EQ(keysInSlot(cluster, to, slot), 2);
  EXPECT_EQ(link->addressFor(moved), from);
  // ASKING holds through a transaction sent there.
  std::vector<Reply> replies;
  std::string error;
  ASSERT_TRUE(link->pipeline(moved, {{"MULTI"}, {"GET", moved}, {"EXEC"}}, &replies, &error))
      << error;
  ASSERT_EQ(replies[2]->type, REDIS_REPLY_ARRAY) << replyText(replies[2].get());
  EXPECT_EQ(replyText(replies[2]->element[0]), moved);

  // Keys split over the two nodes: TRYAGAIN, waited out for a bounded time.
  const auto impatient = linkTo(cluster.addresses(), 300);
  const Command both = {"EVAL", "return redis.call('GET', KEYS[1]) .. redis.call('GET', KEYS[2])",
                        "2", moved, stays};
  auto start = Clock::now();
  EXPECT_EQ(impatient->command(moved, both, &error), nullptr);
  EXPECT_NE(error.find("TRYAGAIN"), std::string::npos) << error;
  EXPECT_TRUE(impatient->broken());
  EXPECT_LT(secondsSince(start), 2.0);
  // Keys that neither side has: ASK, then TRYAGAIN there, round and round
  // until the wait is up.
  const auto waiting = linkTo(cluster.addresses(), 3000);
  const Command neither = {"EVAL", "return redis.call('EXISTS', KEYS[1], KEYS[2])", "2", "{half}:a",
                           "{half}:b"};
  start = Clock::now();
  EXPECT_EQ(waiting->command(moved, neither, &error), nullptr);
  EXPECT_NE(error.find("TRYAGAIN"), std::string::npos) << error;
  EXPECT_NE(error.find("3000 ms"), std::string::npos) << error;
  EXPECT_GT(secondsSince(start), 2.5);
  // ... and it goes through once the move ends within the wait.
  std::thread finish([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cluster.finishSlotMove(slot);
  });
  start = Clock::now();
  const Reply joined = link->command(moved, both, &error);
  finish.join();
  ASSERT_NE(joined, nullptr) << error;
  EXPECT_EQ(replyText(joined.get()), moved + stays);
  mustCommandOn(link.get(), moved, {"GET", moved});
  EXPECT_EQ(link->addressFor(moved), to);
}

TEST(ClusterLink, ClusterDownIsWaitedOutWithinItsBound) {
  RedisCluster cluster;
  const std::string key = "{down}:stream";
  const int slot = cluster.keySlot(key);
  const auto link = linkTo(cluster.addresses(), 400);
  mustCommandOn(link.get(), key, {"SET", key, "1"});
  cluster.stopServingSlot(slot);

  std::string error;
  auto start = Clock::now();
  EXPECT_EQ(link->command(key, {"GET", key}, &error), nullptr);
  const double waited = secondsSince(start);
  EXPECT_NE(error.find("CLUSTERDOWN"), std::string::npos) << error;
  EXPECT_NE(error.find("400 ms"), std::string::npos) << error;
  EXPECT_TRUE(link->broken());
  EXPECT_GT(waited, 0.2);
  EXPECT_LT(waited, 2.0);

  const auto patient = linkTo(cluster.addresses(), 10000);
  std::thread serve([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cluster.serveSlotAgain(slot);
  });
  const Reply reply = patient->command(key, {"GET", key}, &error);
  serve.join();
  ASSERT_NE(reply, nullptr) << error;
  EXPECT_EQ(replyText(reply.get()), "1");
  // The first link is whole again at its next call.
  EXPECT_NE(link->command(key, {"GET", key}, &error), nullptr) << error;
}

TEST(ClusterLink, AFailedOverMasterIsFoundAgain) {
  RedisCluster cluster;
  const std::string key = "{failing}:stream";
  const int slot = cluster.keySlot(key);
  // Seeded with a replica of another shard alone: the rest is learned.
  const std::string seed = cluster.replicasOf(cluster.otherMaster(slot)).at(0);
  const auto link = linkTo({seed}, 15000);
  mustCommandOn(link.get(), key, {"SET", key, "1"});
  mustCommandOn(link.get(), key, {"WAIT", "1", "5000"});

  // Handed over: the old master answers MOVED.
  const std::string second = cluster.failOver(slot);
  EXPECT_EQ(replyText(mustCommandOn(link.get(), key, {"GET", key}).get()), "1");
  EXPECT_EQ(link->addressFor(key), second);
  mustCommandOn(link.get(), key, {"WAIT", "1", "5000"});

  // Killed, and the seed too: the call on the lost connection fails and
  // says a later one may do better; the next finds the replica promoted
  // through the nodes the map named.
  cluster.kill(seed);
  const std::string third = cluster.killMaster(slot);
  std::string error;
  if (!link->command(key, {"GET", key}, &error)) {
    EXPECT_TRUE(link->broken()) << error;
  }
  const Reply found = link->command(key, {"GET", key}, &error);
  ASSERT_NE(found, nullptr) << error;
  EXPECT_EQ(replyText(found.get()), "1");
  EXPECT_EQ(link->addressFor(key), third);
}

TEST(ClusterLink, AnUnreachableMasterIsWaitedForWithinTheBound) {
  RedisCluster cluster;
  const std::string key = "{unreachable}:stream";
  const int slot = cluster.keySlot(key);
  const std::string master = cluster.masterOf(slot);
  mustCommandOn(linkTo({master}).get(), key, {"SET", key, "1"});
  mustCommandOn(linkTo({master}).get(), key, {"WAIT", "1", "5000"});
  cluster.kill(master);
  // The map still names the dead master until its replica takes over.
  std::string error;
  const auto link = linkTo(cluster.addresses(), 20000);
  const Reply reply = link->command(key, {"GET", key}, &error);
  ASSERT_NE(reply, nullptr) << error;
  EXPECT_EQ(replyText(reply.get()), "1");
  EXPECT_NE(link->addressFor(key), master);
}

TEST(ClusterLink, OneRedisIsServedAsBefore) {
  RedisServer redis;
  const auto link = linkTo({redis.address()});
  EXPECT_FALSE(link->cluster());
  EXPECT_EQ(link->addressFor("{quillmar}:payloads"), redis.address());
  mustCommandOn(link.get(), "a", {"SET", "a", "1"});
  mustCommandOn(link.get(), "b", {"SET", "b", "2"});
  std::vector<Reply> replies;
  std::string error;
  // Keys of any slots, in one transaction: there are no slots here.
  ASSERT_TRUE(link->pipeline({{"MULTI"}, {"GET", "a"}, {"GET", "b"}, {"EXEC"}}, &replies, &error));
  EXPECT_EQ(replies[3]->elements, 2u);

  // Several seeds are for a cluster's nodes.
  RedisLinkSettings settings;
  settings.seeds = {redis.address(), "127.0.0.1:1"};
  EXPECT_EQ(RedisLink::connect(settings, &error), nullptr);
  EXPECT_NE(error.find("is not a cluster node"), std::string::npos) << error;
  // A server gone fails the call at once, for the caller to try again.
  redis.kill();
  const auto before = Clock::now();
  EXPECT_EQ(link->command("a", {"GET", "a"}, &error), nullptr);
  EXPECT_TRUE(link->broken());
  EXPECT_EQ(link->command("a", {"GET", "a"}, &error), nullptr);
  EXPECT_NE(error.find("cannot connect to Redis at " + redis.address()), std::string::npos)
      << error;
  EXPECT_LT(secondsSince(before), 1.0);
}

// The worker on a cluster: streams of one hash tag, a seed or several.
const StreamNames kStreams = {"{c}:in", "{c}:out", "{c}:dead", "g", ""};

std::vector<std::string> workerArgs(const std::string& redis, const StreamNames& streams) {
  return {QUILLMAR_TEST_WORKER_TOOL,
          "--dev",
          "--redis",
          redis,
          "--input",
          streams.input,
          "--output",
          streams.output,
          "--dead-letter",
          streams.deadLetter,
          "--group",
          streams.group,
          "--consumer",
          "w1",
          "--batch",
          "16",
          "--idle-ms",
          "2000"};
}

// The test's own link loses its connection in a failover too: a command
// that may not have run (a read) is sent again.
Reply readAgainWhenBroken(RedisLink* link, const std::string& key, const Command& command) {
  std::string error;
  for (int tries = 0; tries < 3; ++tries) {
    Reply reply = link->command(key, command, &error);
    if (reply || !link->broken()) {
      if (!reply) throw std::runtime_error(std::string(command[0]) + ": " + error);
      return reply;
    }
  }
  throw std::runtime_error(std::string(command[0]) + ": " + error);
}

long long written(RedisLink* link) {
  return readAgainWhenBroken(link, kStreams.input, {"XLEN", kStreams.output})->integer +
         readAgainWhenBroken(link, kStreams.input, {"XLEN", kStreams.deadLetter})->integer;
}

long long pending(RedisLink* link) {
  return mustCommandOn(link, kStreams.input, {"XPENDING", kStreams.input, kStreams.group})
      ->element[0]
      ->integer;
}

// Waits until the worker has written `count` records; throws with its
// errors when it stops or takes too long.
void waitForWritten(RedisLink* link, ChildProcess* worker, long long count) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (written(link) < count) {
    if (!worker->running()) throw std::runtime_error("the worker stopped: " + worker->errors());
    if (Clock::now() > until) throw std::runtime_error("too slow: " + worker->errors());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Adds sealed payloads to the input, every one on a replica too; returns
// their documents by entry id.
std::map<std::string, std::string> addPayloads(RedisLink* link, int count) {
  std::map<std::string, std::string> documents;
  std::vector<std::string> texts;
  std::vector<std::string> payloads;
  for (int i = 0; i < count; ++i) {
    texts.push_back("{\"device\":{\"n\":" + std::to_string(i) + "}}");
    payloads.push_back(sealWithDevKey(texts.back()));
  }
  std::vector<Command> adds;
  for (const std::string& payload : payloads) {
    adds.push_back({"XADD", kStreams.input, "*", "payload", payload});
  }
  std::vector<Reply> replies;
  std::string error;
  if (!link->pipeline(kStreams.input, adds, &replies, &error)) throw std::runtime_error(error);
  for (int i = 0; i < count; ++i) documents[std::string(replyText(replies[i].get()))] = texts[i];
  mustCommandOn(link, kStreams.input, {"WAIT", "1", "5000"});
  return documents;
}

// Each entry's document once in the output, nothing dead-lettered or
// pending.
void expectEachOnce(RedisLink* link, const std::map<std::string, std::string>& documents) {
  std::map<std::string, int> seen;
  const Reply output = mustCommandOn(link, kStreams.input, {"XRANGE", kStreams.output, "-", "+"});
  for (std::size_t i = 0; i < output->elements; ++i) {
    const redisReply* fields = output->element[i]->element[1];
    std::map<std::string, std::string> entry;
    for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
      entry[std::string(replyText(fields->element[f]))] =
          std::string(replyText(fields->element[f + 1]));
    }
    ++seen[entry["id"]];
    ASSERT_TRUE(documents.count(entry["id"])) << "unknown id " << entry["id"];
    EXPECT_EQ(entry["document"], documents.at(entry["id"])) << entry["id"];
  }
  EXPECT_EQ(seen.size(), documents.size());
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(mustCommandOn(link, kStreams.input, {"XLEN", kStreams.deadLetter})->integer, 0);
  EXPECT_EQ(pending(link), 0);
}

void expectCleanStop(ChildProcess* worker) {
  ASSERT_TRUE(worker->running()) << worker->errors();
  worker->signal(SIGTERM);
  const int status = worker->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << worker->errors();
}

TEST(ClusterWorker, RunsThroughASlotMoveAndAFailoverWritingEachEntryOnce) {
  RedisCluster cluster;
  const int slot = cluster.keySlot(kStreams.input);
  const auto link = linkTo(cluster.addresses(), 15000);
  constexpr int kEntries = 1500;
  const std::map<std::string, std::string> documents = addPayloads(link.get(), kEntries);

  // Started from one replica of another shard.
  const std::string seed = cluster.replicasOf(cluster.otherMaster(slot)).at(0);
  ChildProcess worker(workerArgs(seed, kStreams), cluster.dir() + "/w1.err");
  waitForWritten(link.get(), &worker, kEntries / 5);
  cluster.moveSlot(slot, cluster.otherMaster(slot));
  waitForWritten(link.get(), &worker, kEntries / 2);
  cluster.killMaster(slot);
  waitForWritten(link.get(), &worker, kEntries);
  expectEachOnce(link.get(), documents);
  expectCleanStop(&worker);
}

// The worker's scripts name keys on both sides of a move under way, and get
// TRYAGAIN until it ends: past a call's wait the worker backs off as from a
// lost connection, and goes on once the slot has its new master.
TEST(ClusterWorker, WaitsOutASlotMoveLongerThanOneCallWaits) {
  RedisCluster cluster;
  const int slot = cluster.keySlot(kStreams.input);
  const auto link = linkTo(cluster.addresses(), 15000);
  std::map<std::string, std::string> documents = addPayloads(link.get(), 100);
  ChildProcess worker(workerArgs(cluster.seedList(), kStreams), cluster.dir() + "/w1.err");
  waitForWritten(link.get(), &worker, 100);
  cluster.beginSlotMove(slot, cluster.otherMaster(slot), {kStreams.input});
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (worker.errors().find("trying again in") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(worker.errors().find("TRYAGAIN"), std::string::npos) << worker.errors();
  ASSERT_TRUE(worker.running()) << worker.errors();
  // Added meanwhile, where ASK sends them.
  documents.merge(addPayloads(link.get(), 100));
  cluster.finishSlotMove(slot);
  waitForWritten(link.get(), &worker, 200);
  expectEachOnce(link.get(), documents);
  expectCleanStop(&worker);
}

// A stop while the link waits or the worker backs off is a clean stop.
TEST(ClusterWorker, AStopWhileRedisIsAwayIsClean) {
  RedisServer redis;
  ChildProcess worker(workerArgs(redis.address(), kStreams), redis.dir() + "/w1.err");
  // Running: its group made.
  const auto link = redis.connect();
  for (int i = 0; i < 500 && mustInteger(link.get(), {"EXISTS", kStreams.input}) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  redis.kill();
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (worker.errors().find("trying again in") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  expectCleanStop(&worker);
}

// Redis answers keys of other slots with MOVED when another node holds
// them and CROSSSLOT when this one does: the worker says which names are
// wrong before it sends anything.
TEST(ClusterWorker, NamesOfSeveralSlotsAreRefusedBeforeAnyCommand) {
  RedisCluster cluster;
  struct Case {
    const char* name;
    StreamNames streams;
    std::vector<std::string> extra;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"untagged input",
       {"payloads", "{c}:out", "{c}:dead", "g", ""},
       {},
       "the input payloads has no hash tag"},
      {"untagged names", {"in", "out", "dead", "g", ""}, {}, "the input in has no hash tag"},
      {"output elsewhere",
       {"{c}:in", "{elsewhere}:out", "{c}:dead", "g", ""},
       {},
       "the output {elsewhere}:out in slot"},
      {"replay to a dead-letter stream elsewhere",
       {"{c}:in", "{c}:out", "{d}:dead", "g", ""},
       {"--replay", "bad_key"},
       "the dead-letter {d}:dead in slot"},
  };
  const auto link = linkTo(cluster.addresses());
  for (const Case& c : cases) {
    std::vector<std::string> args = workerArgs(cluster.seedList(), c.streams);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("give the streams one hash tag"), std::string::npos) << c.name;
    EXPECT_EQ(mustCommandOn(link.get(), c.streams.input, {"EXISTS", c.streams.input})->integer, 0)
        << c.name;
  }
}

TEST(ClusterWorker, ChallengesAreKeptInTheInputsSlot) {
  RedisCluster cluster;
  const int slot = cluster.keySlot(kStreams.input);
  const ToolRun issued = runTool({QUILLMAR_TEST_CHALLENGE_TOOL, "--redis", cluster.addresses()[5],
                                  "--input", kStreams.input, "--count", "3"});
  ASSERT_EQ(issued.status, 0) << issued.err;
  EXPECT_EQ(keysInSlot(cluster, cluster.masterOf(slot), slot), 3);
  const ToolRun refused =
      runTool({QUILLMAR_TEST_CHALLENGE_TOOL, "--redis", cluster.seedList(), "--input", "payloads"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has no hash tag"), std::string::npos) << refused.err;
}

TEST(ClusterWorker, SeedAddressesAreCheckedBeforeStart) {
  struct Case {
    std::vector<std::string> redis;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--redis", "127.0.0.1:7000,nohost"}, "not a Redis address"},
      {{"--redis", "127.0.0.1:7000,"}, "not a Redis address"},
      {{"--redis", "127.0.0.1:7000", "--redis", "127.0.0.1:70000"}, "127.0.0.1:70000"},
  };
  for (const Case& c : cases) {
    for (const char* tool : {QUILLMAR_TEST_WORKER_TOOL, QUILLMAR_TEST_CHALLENGE_TOOL}) {
      std::vector<std::string> args = {tool};
      if (std::string(tool) == QUILLMAR_TEST_WORKER_TOOL) args.push_back("--dev");
      args.insert(args.end(), c.redis.begin(), c.redis.end());
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 2) << tool << " " << c.redis.back();
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace quillmar::testing
