// quillmar-open-worker against a private redis-server: every entry ends
// exactly once in the output or the dead-letter stream, also when a worker
// dies mid-batch or is too slow and its entries are claimed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_fixture.h"
#include "tools/worker/stream_worker.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

const StreamNames kStreams = {"{t}:in", "{t}:out", "{t}:dead", "g", ""};

struct Expected {
  std::string document;  // empty for an entry that must be dead-lettered
  std::string kind;
  std::string payload;
  std::string keyName = "dev";  // the pair that opens it
};

std::vector<std::string> workerArgs(const RedisServer& redis, const std::string& consumer,
                                    const std::string& idleMs) {
  return {QUILLMAR_TEST_WORKER_TOOL,
          "--dev",
          "--redis",
          redis.address(),
          "--input",
          kStreams.input,
          "--output",
          kStreams.output,
          "--dead-letter",
          kStreams.deadLetter,
          "--group",
          kStreams.group,
          "--consumer",
          consumer,
          "--idle-ms",
          idleMs,
          "--batch",
          "32"};
}

// The hooked worker with one hook set: "env NAME=VALUE worker ARGS...".
std::vector<std::string> hookedWorker(std::vector<std::string> args, const std::string& hook) {
  args[0] = QUILLMAR_TEST_HOOKED_WORKER_TOOL;
  args.insert(args.begin(), {"env", hook});
  return args;
}

std::string document(std::size_t n) {
  return "{\"device\":{\"n\":" + std::to_string(n) + ",\"model\":\"generic\"}}";
}

// Adds entries with one field each, in pipelined chunks; returns their ids.
std::vector<std::string> addEntries(RedisLink* link, const std::vector<std::string>& values,
                                    const std::vector<std::string>& fields) {
  std::vector<std::string> ids;
  constexpr std::size_t kChunk = 1000;
  for (std::size_t start = 0; start < values.size(); start += kChunk) {
    std::vector<Command> commands;
    for (std::size_t i = start; i < std::min(values.size(), start + kChunk); ++i) {
      commands.push_back({"XADD", kStreams.input, "*", fields[i], values[i]});
    }
    std::vector<Reply> replies;
    std::string error;
    if (!link->pipeline(commands, &replies, &error)) throw std::runtime_error(error);
    for (const Reply& reply : replies) ids.emplace_back(replyText(reply.get()));
  }
  return ids;
}

std::map<std::string, Expected> addGoodEntries(RedisLink* link, std::size_t count) {
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < count; ++i) payloads.push_back(sealWithDevKey(document(i)));
  const std::vector<std::string> ids =
      addEntries(link, payloads, std::vector<std::string>(count, "payload"));
  std::map<std::string, Expected> expected;
  for (std::size_t i = 0; i < count; ++i) expected[ids[i]] = {document(i), "", payloads[i]};
  return expected;
}

using Fields = std::map<std::string, std::string>;

// Every entry of a stream: its fields by name.
std::vector<Fields> readStream(RedisLink* link, const std::string& stream) {
  const Reply reply = mustCommand(link, {"XRANGE", stream, "-", "+"});
  std::vector<Fields> entries;
  for (std::size_t i = 0; i < reply->elements; ++i) {
    const redisReply* fields = reply->element[i]->element[1];
    Fields entry;
    for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
      entry[std::string(replyText(fields->element[f]))] =
          std::string(replyText(fields->element[f + 1]));
    }
    entries.push_back(entry);
  }
  return entries;
}

long long pendingCount(RedisLink* link) {
  const Reply reply = mustCommand(link, {"XPENDING", kStreams.input, kStreams.group});
  return reply->element[0]->integer;
}

long long writtenCount(RedisLink* link) {
  return mustInteger(link, {"XLEN", kStreams.output}) +
         mustInteger(link, {"XLEN", kStreams.deadLetter});
}

// Waits until `count` entries are written and none is pending.
bool waitForAll(RedisLink* link, long long count, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (writtenCount(link) >= count && pendingCount(link) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Each expected entry once, in the stream its outcome belongs in, with its
// document or its failure kind and its sealed payload.
void expectEachOnce(RedisLink* link, const std::map<std::string, Expected>& expected) {
  std::map<std::string, int> seen;
  for (const Fields& entry : readStream(link, kStreams.output)) {
    const std::string& id = entry.at("id");
    ++seen[id];
    ASSERT_TRUE(expected.count(id)) << "unknown id " << id;
    EXPECT_EQ(entry.at("document"), expected.at(id).document) << id;
    EXPECT_EQ(entry.at("key"), expected.at(id).keyName) << id;
  }
  for (const Fields& entry : readStream(link, kStreams.deadLetter)) {
    const std::string& id = entry.at("id");
    ++seen[id];
    ASSERT_TRUE(expected.count(id)) << "unknown id " << id;
    EXPECT_EQ(expected.at(id).document, "") << id << " opened but was dead-lettered";
    const std::string& kind = entry.at("kind");
    EXPECT_EQ(kind, expected.at(id).kind) << id;
    const DeadLetterKind* known = findDeadLetterKind(kind);
    ASSERT_NE(known, nullptr) << kind;
    EXPECT_EQ(entry.at("reason"), known->reason) << id;
    EXPECT_EQ(entry.at("payload"), expected.at(id).payload) << id;
  }
  for (const auto& [id, want] : expected) {
    EXPECT_EQ(seen[id], 1) << id << (want.document.empty() ? " (bad)" : " (good)");
  }
  EXPECT_EQ(pendingCount(link), 0);
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Until the process is stopped by a signal (state "T" in /proc/PID/stat).
bool waitUntilStopped(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;  // ended
    if (stat.compare(close, 3, ") T") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ways a payload fails, each from a good payload.
struct BadKind {
  const char* kind;
  std::string (*make)(const std::string& good);
};
const BadKind kBadKinds[] = {
    {"too_short", [](const std::string& good) { return good.substr(0, 100); }},
    {"too_short", [](const std::string&) { return std::string(); }},
    {"bad_key",
     [](const std::string& good) {
       std::string bad = good;
       bad[bad.size() - 7] ^= 0x20;
       return bad;
     }},
    {"bad_length", [](const std::string& good) { return good + "tail"; }},
    {"no_payload_field", [](const std::string& good) { return good; }},  // sent as "body"
};

TEST(WorkerTest, FourWorkersOneKilledMidwayEveryEntryOnce) {
  RedisServer redis;
  const auto link = redis.connect();
  constexpr std::size_t kEntries = 20000;
  constexpr std::size_t kDistinct = 1000;  // sealed once, sent many times
  std::vector<std::string> sealed;
  for (std::size_t i = 0; i < kDistinct; ++i) sealed.push_back(sealWithDevKey(document(i)));

  std::vector<std::string> values;
  std::vector<std::string> fields;
  std::vector<Expected> outcomes;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string& good = sealed[i % kDistinct];
    if (i % 10 != 7) {
      values.push_back(good);
      fields.emplace_back("payload");
      outcomes.push_back({document(i % kDistinct), "", good});
      continue;
    }
    const BadKind& kind = kBadKinds[(i / 10) % std::size(kBadKinds)];
    const bool noField = std::string(kind.kind) == "no_payload_field";
    values.push_back(kind.make(good));
    fields.emplace_back(noField ? "body" : "payload");
    outcomes.push_back({"", kind.kind, noField ? "" : values.back()});
  }
  const std::vector<std::string> ids = addEntries(link.get(), values, fields);
  std::map<std::string, Expected> expected;
  for (std::size_t i = 0; i < kEntries; ++i) expected[ids[i]] = outcomes[i];

  std::vector<std::unique_ptr<ChildProcess>> workers;
  for (int w = 0; w < 4; ++w) {
    const std::string name = "w" + std::to_string(w);
    workers.push_back(std::make_unique<ChildProcess>(workerArgs(redis, name, "1000"),
                                                     redis.dir() + "/" + name + ".err"));
  }
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (writtenCount(link.get()) < static_cast<long long>(kEntries / 4) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  workers[0]->signal(SIGKILL);
  const int killed = workers[0]->wait();
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << workers[0]->errors();
  const long long leftByKilled = mustCommand(link.get(), {"XPENDING", kStreams.input,
                                                          kStreams.group, "-", "+", "100000", "w0"})
                                     ->elements;

  ASSERT_TRUE(waitForAll(link.get(), kEntries, std::chrono::seconds(45)))
      << writtenCount(link.get()) << " written, " << pendingCount(link.get()) << " pending";
  std::string errors;
  for (int w = 1; w < 4; ++w) {
    workers[w]->signal(SIGTERM);
    const int status = workers[w]->wait();
    EXPECT_TRUE(exitedWith(status, 0)) << workers[w]->errors();
    errors += workers[w]->errors();
  }
  expectEachOnce(link.get(), expected);
  // Workers that stopped cleanly left the group; only the killed one may stay.
  const Reply consumers =
      mustCommand(link.get(), {"XINFO", "CONSUMERS", kStreams.input, kStreams.group});
  for (std::size_t i = 0; i < consumers->elements; ++i) {
    EXPECT_EQ(replyText(consumers->element[i]->element[1]), "w0");
  }
  if (leftByKilled > 0) {
    EXPECT_NE(errors.find("claimed"), std::string::npos) << errors;
  }
}

// A worker that died after MULTI and before EXEC wrote nothing; its entries
// are claimed once idle and written once.
TEST(WorkerTest, EntriesOfAWorkerThatDiedBeforeExecAreClaimed) {
  RedisServer redis;
  const auto link = redis.connect();
  const auto expected = addGoodEntries(link.get(), 10);
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
  {
    const auto dying = redis.connect();
    const Reply read = mustCommand(dying.get(), {"XREADGROUP", "GROUP", kStreams.group, "dead",
                                                 "COUNT", "6", "STREAMS", kStreams.input, ">"});
    ASSERT_EQ(read->element[0]->element[1]->elements, 6u);
    const std::string first(replyText(read->element[0]->element[1]->element[0]->element[0]));
    mustCommand(dying.get(), {"MULTI"});
    mustCommand(dying.get(), {"XADD", kStreams.output, "*", "id", first, "document", "{}"});
    mustCommand(dying.get(), {"XACK", kStreams.input, kStreams.group, first});
  }  // the connection closes without EXEC

  ChildProcess worker(workerArgs(redis, "w", "200"), redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 10, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  expectEachOnce(link.get(), expected);
  EXPECT_NE(worker.errors().find("claimed 6 entries"), std::string::npos) << worker.errors();
}

// A worker too slow for the idle time finds its entries claimed: held
// between its read and its commit while another worker claims and writes
// them, its commit is refused once it goes on, and each entry is written once.
TEST(WorkerTest, ASlowWorkersCommitIsRefusedOnceItsEntriesAreClaimed) {
  constexpr long long kEntries = 300;
  RedisServer redis;
  const auto link = redis.connect();
  const auto expected = addGoodEntries(link.get(), kEntries);
  // It reads every entry in one batch and never claims; the first document
  // stops it before the commit.
  std::vector<std::string> slowArgs = workerArgs(redis, "slow", "60000");
  *(std::find(slowArgs.begin(), slowArgs.end(), "--batch") + 1) = std::to_string(kEntries);
  ChildProcess slow(hookedWorker(slowArgs, "QUILLMAR_WORKER_TEST_STOP=" + document(0)),
                    redis.dir() + "/slow.err");
  ASSERT_TRUE(waitUntilStopped(slow.pid())) << slow.errors();
  ASSERT_EQ(pendingCount(link.get()), kEntries);

  ChildProcess claimer(workerArgs(redis, "w", "200"), redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), kEntries, std::chrono::seconds(20))) << claimer.errors();
  claimer.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(claimer.wait(), 0)) << claimer.errors();
  EXPECT_NE(claimer.errors().find(", 300 claimed,"), std::string::npos) << claimer.errors();

  // It finishes the batch in hand, then stops.
  slow.signal(SIGCONT);
  slow.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(slow.wait(), 0)) << slow.errors();
  EXPECT_NE(slow.errors().find("300 payloads, 0 opened"), std::string::npos) << slow.errors();
  EXPECT_NE(slow.errors().find("1 commits refused"), std::string::npos) << slow.errors();
  expectEachOnce(link.get(), expected);
}

TEST(WorkerTest, Base64PayloadsOpen) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string encoded = base64Of(sealWithDevKey(document(1)));
  const std::vector<std::string> ids =
      addEntries(link.get(), {encoded, "not*base64"}, {"payload", "payload"});
  std::vector<std::string> args = workerArgs(redis, "w", "200");
  args.push_back("--base64");
  ChildProcess worker(args, redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  expectEachOnce(link.get(), {{ids[0], {document(1), "", encoded}},
                              {ids[1], {"", "bad_base64", "not*base64"}}});
}

void runWorkerUntil(const RedisServer& redis, const std::vector<std::string>& args,
                    long long written, const char* password = nullptr) {
  ChildProcess worker(args, redis.dir() + "/w.err");
  const auto link = redis.connect();
  if (password != nullptr) mustCommand(link.get(), {"AUTH", password});
  ASSERT_TRUE(waitForAll(link.get(), written, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
}

bool waitForText(const ChildProcess& worker, const std::string& text) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (worker.errors().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Documents name the pair that opened them; a payload for a pair the ring
// lacks is dead-lettered, and opens once the pair is added (SIGHUP) and it is
// replayed, keeping its first ID. A key set that does not load on SIGHUP
// leaves the one in use.
TEST(WorkerTest, DeadLettersOpenWhenReplayedWithTheMissingKey) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string keys = redis.dir() + "/keys";
  const std::string later = redis.dir() + "/later";
  ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((keys + "/a").c_str(), 0700), 0);
  for (const char* file : {"/private.pem", "/iv.txt"}) {
    writeFile(keys + "/a" + file, readFileBytes(devKeyDir() + file));
  }
  ASSERT_EQ(runTool({QUILLMAR_TEST_KEYGEN_TOOL, "--out", later}).status, 0);
  const DevKeys other = loadKeyDir(later);
  const auto otherPublic = RsaPublicKey::fromBase64(other.publicText);
  const std::vector<std::string> payloads = {sealWithDevKey(document(0)),
                                             seal(document(1), *otherPublic, other.ivText)};
  const std::vector<std::string> ids = addEntries(link.get(), payloads, {"payload", "payload"});

  std::vector<std::string> args = workerArgs(redis, "w", "200");
  args[1] = "--keys=" + keys;  // instead of --dev
  ChildProcess worker(args, redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  expectEachOnce(link.get(), {{ids[0], {document(0), "", payloads[0], "a"}},
                              {ids[1], {"", "bad_key", payloads[1]}}});
  EXPECT_NE(worker.errors().find("key pairs a sha256:"), std::string::npos) << worker.errors();

  ASSERT_EQ(::mkdir((keys + "/broken").c_str(), 0700), 0);
  writeFile(keys + "/broken/private.pem", "not a key\n");
  writeFile(keys + "/broken/iv.txt", "0123456789abcdef\n");
  worker.signal(SIGHUP);
  EXPECT_TRUE(waitForText(worker, "the new key set did not load")) << worker.errors();
  for (const char* file : {"/broken/private.pem", "/broken/iv.txt", "/broken"}) {
    ::remove((keys + file).c_str());
  }
  ASSERT_EQ(::rename(later.c_str(), (keys + "/b").c_str()), 0);
  worker.signal(SIGHUP);
  EXPECT_TRUE(waitForText(worker, "key pairs now a sha256:")) << worker.errors();

  std::vector<std::string> replay = workerArgs(redis, "r", "200");
  replay.insert(replay.end(), {"--replay", "bad_key"});
  ToolRun run = runTool(replay);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("moved 1 dead letters of kind bad_key"), std::string::npos) << run.out;
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  EXPECT_EQ(mustInteger(link.get(), {"XLEN", kStreams.deadLetter}), 0);
  const std::vector<Fields> documents = readStream(link.get(), kStreams.output);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1].at("document"), document(1));
  EXPECT_EQ(documents[1].at("key"), "b");
  EXPECT_EQ(documents[1].at("original_id"), ids[1]);
  EXPECT_EQ(documents[0].count("original_id"), 0u);
  for (const char* file :
       {"/a/private.pem", "/a/iv.txt", "/b/private.pem", "/b/iv.txt", "/b/public.txt"}) {
    ::unlink((keys + file).c_str());
  }
  for (const char* dir : {"/a", "/b", ""}) ::rmdir((keys + dir).c_str());
}

TEST(WorkerTest, AKeyOfAnotherTypeStopsTheWorkerBeforeAnyEntry) {
  const struct {
    Command occupy;
    const char* message;
  } cases[] = {
      {{"SET", kStreams.output, "not a stream"}, "the output key holds a string, not a stream"},
      {{"HSET", kStreams.deadLetter, "f", "v"}, "the dead-letter key holds a hash, not a stream"},
      {{"HSET", "{t}:in:claims:g", "f", "v"}, "the claims key holds a hash, not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RedisServer redis;
    const auto link = redis.connect();
    addGoodEntries(link.get(), 1);
    mustCommand(link.get(), c.occupy);
    const ToolRun run = runTool(workerArgs(redis, "w", "200"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(mustInteger(link.get(), {"XLEN", kStreams.input}), 1);
    EXPECT_EQ(mustCommand(link.get(), {"XINFO", "GROUPS", kStreams.input})->elements, 0u);
  }
}

// A claims key that INCR cannot bump (changed while workers run) would let a
// claim through unfenced: the claimer stops and writes nothing it claimed.
TEST(WorkerTest, AClaimThatCannotBumpTheClaimsKeyWritesNothing) {
  RedisServer redis;
  const auto link = redis.connect();
  addGoodEntries(link.get(), 3);
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
  mustCommand(link.get(), {"XREADGROUP", "GROUP", kStreams.group, "gone", "COUNT", "3", "STREAMS",
                           kStreams.input, ">"});
  mustCommand(link.get(), {"SET", claimsKey(kStreams), "not a number"});
  ChildProcess worker(workerArgs(redis, "w", "200"), redis.dir() + "/w.err");
  EXPECT_TRUE(exitedWith(worker.wait(), 1)) << worker.errors();
  EXPECT_NE(worker.errors().find("cannot bump the claims key"), std::string::npos)
      << worker.errors();
  EXPECT_EQ(writtenCount(link.get()), 0);
  EXPECT_EQ(pendingCount(link.get()), 3);
}

// A stream key that becomes another type while the worker runs: the batch
// is refused whole and stays pending, instead of being acknowledged without
// its records.
TEST(WorkerTest, AnOutputKeyChangedWhileRunningLeavesTheBatchPending) {
  RedisServer redis;
  const auto link = redis.connect();
  ChildProcess worker(workerArgs(redis, "w", "60000"), redis.dir() + "/w.err");
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (mustInteger(link.get(), {"EXISTS", kStreams.input}) == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mustCommand(link.get(), {"SET", kStreams.output, "not a stream"});
  addGoodEntries(link.get(), 1);
  EXPECT_TRUE(exitedWith(worker.wait(), 1)) << worker.errors();
  EXPECT_NE(worker.errors().find("WRONGTYPE"), std::string::npos) << worker.errors();
  EXPECT_EQ(pendingCount(link.get()), 1);
  EXPECT_EQ(mustInteger(link.get(), {"XLEN", kStreams.deadLetter}), 0);
}

TEST(WorkerTest, PasswordFileAuthenticates) {
  RedisServer redis({"--requirepass", "s3cret"});
  const auto link = redis.connect();
  mustCommand(link.get(), {"AUTH", "s3cret"});
  const auto expected = addGoodEntries(link.get(), 1);
  const std::string good = redis.dir() + "/good";
  const std::string bad = redis.dir() + "/bad";
  writeFile(good, "s3cret\n");
  writeFile(bad, "guess\n");
  std::vector<std::string> args = workerArgs(redis, "w", "200");
  args.insert(args.end(), {"--password-file", bad});
  const ToolRun refused = runTool(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("WRONGPASS"), std::string::npos) << refused.err;
  args.back() = good;
  runWorkerUntil(redis, args, 1, "s3cret");
  expectEachOnce(link.get(), expected);
  ::unlink(good.c_str());
  ::unlink(bad.c_str());
}

// A worker that loses Redis, or starts before it, tries again with backoff
// and goes on where Redis is back.
TEST(WorkerTest, ALostServerIsWaitedFor) {
  RedisServer redis;
  redis.kill();
  ChildProcess worker(workerArgs(redis, "w", "200"), redis.dir() + "/w.err");
  ASSERT_TRUE(waitForText(worker, "cannot connect to Redis")) << worker.errors();
  redis.restart();
  auto link = redis.connect();
  addGoodEntries(link.get(), 2);
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();

  redis.restart();  // empty again: the worker makes its group anew
  ASSERT_TRUE(waitForText(worker, "lost the connection to Redis")) << worker.errors();
  link = redis.connect();
  const auto expected = addGoodEntries(link.get(), 3);
  ASSERT_TRUE(waitForAll(link.get(), 3, std::chrono::seconds(20))) << worker.errors();
  EXPECT_TRUE(worker.running());
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  EXPECT_NE(worker.errors().find("trying again in "), std::string::npos) << worker.errors();
  expectEachOnce(link.get(), expected);
}

TEST(WorkerTest, MisuseIsOneLineAndUsage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--redis", "unix:/nowhere"}, "no key given"},
      {{"--key", "k.pem"}, "each --key needs its --iv-file"},
      {{"--dev", "--key"}, "--key needs a value"},
      {{"--dev", "payloads.bin"}, "files are for --produce"},
      {{"--dev", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--dev", "--batch", "0"}, "--batch needs a number"},
      {{"--dev", "--batch=20000"}, "--batch needs a number"},
      {{"--dev", "--idle-ms", "soon"}, "--idle-ms needs a number"},
      {{"--dev", "--group"}, "--group needs a value"},
      {{"--dev", "--consumer="}, "--consumer needs a value"},
      {{"--dev", "--base64=yes"}, "--base64 takes no value"},
      {{"--dev", "--input", "a", "--output", "a"}, "three different streams"},
      {{"--dev", "--user", "opener"}, "--user needs --password-file"},
      // Addresses are checked before the keys load.
      {{"--key", "/nowhere/k.pem", "--iv-file", "/nowhere/iv", "--redis", "localhost"},
       "not a Redis address"},
      {{"--dev", "--redis", "127.0.0.1:65536"}, "not a Redis address"},
      {{"--dev", "--redis", "127.0.0.1:0"}, "not a Redis address"},
      {{"--dev", "--redis", "unix:"}, "not a Redis address"},
      {{"--dev", "--metrics", "localhost:9464"}, "not a metrics address"},
      {{"--dev", "--metrics", "127.0.0.1:99999"}, "not a metrics address"},
      {{"--dev", "--max-document-bytes", "100"}, "--max-document-bytes needs a number"},
      {{"--dev", "--max-batch-bytes", "1k"}, "--max-batch-bytes needs a number"},
      {{"--dev", "--max-deliveries", "0"}, "--max-deliveries needs a number"},
      {{"--dev", "--summary-interval", "-1"}, "--summary-interval needs a number"},
      // A misspelt kind would move nothing and say nothing.
      {{"--replay", "bad_keys"}, "--replay takes one of too_short, bad_length, too_large, bad_key, "},
      {{"--replay", "bad key block"}, "not bad key block"},
      {{"--replay", "internal"}, "--replay takes one of"},
      {{"--dev", "--fail-on", "root"}, "--fail-on needs --assess"},
      {{"--dev", "--assess", "--fail-on", "rooted,hooks"}, "--fail-on takes signal names"},
      {{"--dev", "--assess", "--fail-on-suspected"}, "--fail-on-suspected needs --fail-on"},
      {{"--dev", "--shards", "0"}, "--shards needs a number"},
      {{"--dev", "--shards", "1025"}, "--shards needs a number"},
      {{"--dev", "--shards", "2", "--shard", "2"}, "--shard 2 is not below --shards 2"},
      {{"--dev", "--shard", "1"}, "--shard 1 is not below --shards 1"},
      // Untagged, or tagged apart, a shard's streams would not share a slot.
      {{"--dev", "--shards", "2", "--input", "in"}, "to share one hash tag"},
      {{"--dev", "--shards", "2", "--output", "{other}:documents"}, "to share one hash tag"},
      {{"--dev", "--shards", "2", "--assess", "--attestation-roots", "roots.pem"},
       "the attestation options need --shards 1"},
      {{"--produce"}, "--produce needs the payload files"},
      {{"--produce", "--shards", "2", "--shard", "1", "p.bin"}, "no --shard"},
      {{"--produce", "--shard-by", "random", "p.bin"}, "--shard-by takes one of"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUILLMAR_TEST_WORKER_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(argv);
    EXPECT_EQ(run.status, 2) << c.message;
    const std::size_t lineEnd = run.err.find('\n');
    EXPECT_NE(run.err.substr(0, lineEnd).find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(lineEnd + 1, 7), "usage: ") << run.err;
  }
}

TEST(WorkerTest, FailuresBeforeStartExitWithoutUsage) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--key", "/nowhere/private.pem", "--iv-file", "/nowhere/iv.txt"}, 2, "cannot read"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUILLMAR_TEST_WORKER_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
  }
}

std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A document of exactly `size` bytes that compresses to almost nothing.
std::string paddedDocument(std::size_t n, std::size_t size) {
  std::string text = "{\"device\":{\"n\":" + std::to_string(n) + ",\"pad\":\"";
  const std::string end = "\"}}";
  text.append(size - text.size() - end.size(), 'a');
  return text + end;
}

std::map<std::string, Expected> addExpected(RedisLink* link,
                                            const std::vector<Expected>& outcomes) {
  std::vector<std::string> values;
  for (const Expected& outcome : outcomes) values.push_back(outcome.payload);
  const std::vector<std::string> ids =
      addEntries(link, values, std::vector<std::string>(values.size(), "payload"));
  std::map<std::string, Expected> expected;
  for (std::size_t i = 0; i < ids.size(); ++i) expected[ids[i]] = outcomes[i];
  return expected;
}

// Small payloads of documents just over the limit, documents within it that
// together pass the commit budget many times, and a payload over the input
// limit: each ends in its stream, and the worker's peak memory stays within
// the bound that the limits give.
TEST(WorkerTest, LargeDocumentsStayWithinTheLimitsAndTheBudget) {
  RedisServer redis;
  const auto link = redis.connect();
  WorkerSettings settings;
  settings.maxDocumentBytes = std::size_t{1} << 20;
  settings.maxBatchBytes = std::size_t{4} << 20;
  settings.batch = 64;
  std::vector<Expected> outcomes;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < 48; ++i) {
    if (i == 20) {
      std::string noise(payloadLimit(settings.maxDocumentBytes) + 1, '\0');
      for (char& c : noise) c = static_cast<char>(random());
      outcomes.push_back({"", "too_large", noise});
      continue;
    }
    const bool over = i % 3 == 0;
    const std::string text =
        paddedDocument(i, over ? settings.maxDocumentBytes + 1 : settings.maxDocumentBytes - 64);
    const std::string sealed = sealWithDevKey(text);
    ASSERT_LT(sealed.size(), 8192u);
    outcomes.push_back(over ? Expected{"", "too_large_output", sealed}
                            : Expected{text, "", sealed});
  }
  const auto expected = addExpected(link.get(), outcomes);
  const std::vector<std::string> args =
      withArgs(workerArgs(redis, "w", "60000"),
               {"--batch", "64", "--max-document-bytes", std::to_string(settings.maxDocumentBytes),
                "--max-batch-bytes", std::to_string(settings.maxBatchBytes)});
  ChildProcess worker(args, redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 48, std::chrono::seconds(60))) << worker.errors();
  const long long peak = worker.peakResidentBytes();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  expectEachOnce(link.get(), expected);
  const long long bound = static_cast<long long>(peakMemoryBound(settings));
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, bound);
  std::printf("peak resident memory %.1f MiB, bound %.1f MiB\n",
              static_cast<double>(peak) / (1 << 20), static_cast<double>(bound) / (1 << 20));
}

// Whether the process has a handler for the signal, from /proc.
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

// A stop asked for while the keys load is a clean stop, not a death by the
// signal: the key file is a pipe that the worker waits on.
TEST(WorkerTest, SigtermWhileTheKeysLoadIsACleanStop) {
  const std::string dir = makeTempDir();
  const std::string hold = dir + "/hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  ::setenv("QUILLMAR_WORKER_TEST_HOLD_KEYS", hold.c_str(), 1);
  ChildProcess worker(
      {QUILLMAR_TEST_HOOKED_WORKER_TOOL, "--dev", "--redis", "unix:" + dir + "/none.sock"},
      dir + "/w.err");
  ::unsetenv("QUILLMAR_WORKER_TEST_HOLD_KEYS");
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!catches(worker.pid(), SIGTERM) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.signal(SIGTERM);
  // Key loading goes on once the worker has opened the FIFO and it is
  // closed; a worker that died never opens it.
  int pipe = -1;
  while (pipe < 0 && worker.running() && Clock::now() < end) {
    pipe = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK);
    if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pipe >= 0) {
    ::close(pipe);
  } else if (worker.running()) {
    worker.signal(SIGKILL);
  }
  const int status = worker.wait();
  EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status << ": " << worker.errors();
  ::unlink(hold.c_str());
  ::rmdir(dir.c_str());
}

std::vector<std::string> entryIds(const redisReply* read) {
  std::vector<std::string> ids;
  const redisReply* list = read->element[0]->element[1];
  for (std::size_t i = 0; i < list->elements; ++i) {
    ids.emplace_back(replyText(list->element[i]->element[0]));
  }
  return ids;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Claims go on from XAUTOCLAIM's cursor: idle entries behind more than one
// scan (ten times the batch) of entries that a live consumer keeps fresh
// are found, and each claim that took entries bumps the claims key once.
TEST(WorkerTest, ClaimsFollowTheCursorPastEntriesInUse) {
  RedisServer redis;
  const auto link = redis.connect();
  addGoodEntries(link.get(), 25);
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
  const std::vector<std::string> busy =
      entryIds(mustCommand(link.get(), {"XREADGROUP", "GROUP", kStreams.group, "busy", "COUNT",
                                        "20", "STREAMS", kStreams.input, ">"})
                   .get());
  mustCommand(link.get(), {"XREADGROUP", "GROUP", kStreams.group, "gone", "COUNT", "5", "STREAMS",
                           kStreams.input, ">"});
  Command touch = {"XCLAIM", kStreams.input, kStreams.group, "busy", "0"};
  touch.insert(touch.end(), busy.begin(), busy.end());
  touch.push_back("JUSTID");

  ChildProcess worker(withArgs(workerArgs(redis, "w", "1000"), {"--batch", "1"}),
                      redis.dir() + "/w.err");
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (mustInteger(link.get(), {"XLEN", kStreams.output}) < 5 && Clock::now() < end) {
    mustCommand(link.get(), touch);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  EXPECT_EQ(mustInteger(link.get(), {"XLEN", kStreams.output}), 5) << worker.errors();
  const Reply left = mustCommand(link.get(), {"XPENDING", kStreams.input, kStreams.group});
  EXPECT_EQ(left->element[0]->integer, 20);
  const Reply claims = mustCommand(link.get(), {"GET", claimsKey(kStreams)});
  EXPECT_EQ(replyText(claims.get()), std::to_string(countOf(worker.errors(), "claimed 1 entries")))
      << worker.errors();
}

// XAUTOCLAIM drops an idle pending entry that is gone from the stream
// without taking it: nothing was claimed, so the claims key stays as it was.
TEST(WorkerTest, AClaimThatTakesNothingLeavesTheClaimsKeyAlone) {
  RedisServer redis;
  const auto link = redis.connect();
  const auto added = addGoodEntries(link.get(), 2);
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
  mustCommand(link.get(), {"XREADGROUP", "GROUP", kStreams.group, "gone", "COUNT", "2", "STREAMS",
                           kStreams.input, ">"});
  for (const auto& entry : added) mustCommand(link.get(), {"XDEL", kStreams.input, entry.first});
  ChildProcess worker(workerArgs(redis, "w", "200"), redis.dir() + "/w.err");
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (pendingCount(link.get()) > 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // more claim rounds
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  EXPECT_EQ(pendingCount(link.get()), 0);
  EXPECT_EQ(mustInteger(link.get(), {"EXISTS", claimsKey(kStreams)}), 0);
  EXPECT_EQ(writtenCount(link.get()), 0);
}

// An internal failure (out of memory, a failed random draw) may pass on
// another try: the entry stays pending, is claimed again once idle, and
// opens; the other entries of its batch are written meanwhile.
TEST(WorkerTest, AnInternalFailureIsRetriedInsteadOfDeadLettered) {
  RedisServer redis;
  const auto link = redis.connect();
  const auto expected = addGoodEntries(link.get(), 3);
  ChildProcess worker(
      hookedWorker(workerArgs(redis, "w", "300"), "QUILLMAR_WORKER_TEST_INTERNAL=\"n\":1,"),
      redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 3, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  expectEachOnce(link.get(), expected);
  EXPECT_NE(worker.errors().find("internal failure (internal); left pending for a retry"), std::string::npos)
      << worker.errors();
}

// An entry that kills every worker that opens it is dead-lettered, with its
// payload, after --max-deliveries tries; the entries read with it, and the
// others, are written. Each killed worker is replaced, as a supervisor does.
TEST(WorkerTest, AnEntryThatKillsItsWorkerEndsAsTooManyDeliveries) {
  RedisServer redis;
  const auto link = redis.connect();
  std::vector<Expected> outcomes;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string text = i == 10 ? "{\"poison\":true}" : document(i);
    const std::string sealed = sealWithDevKey(text);
    outcomes.push_back(i == 10 ? Expected{"", "too_many_deliveries", sealed}
                               : Expected{text, "", sealed});
  }
  const auto expected = addExpected(link.get(), outcomes);
  int deaths = 0;
  bool done = false;
  for (int start = 0; start < 8 && !done; ++start) {
    const std::string name = "w" + std::to_string(start);
    ChildProcess worker(
        hookedWorker(withArgs(workerArgs(redis, name, "200"), {"--max-deliveries", "3"}),
                     "QUILLMAR_WORKER_TEST_CRASH=poison"),
        redis.dir() + "/" + name + ".err");
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (worker.running() && !done && Clock::now() < end) {
      done = writtenCount(link.get()) == 40 && pendingCount(link.get()) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
  expectEachOnce(link.get(), expected);
}

// GET path over the socket; the whole answer, or empty when it cannot connect.
std::string httpGet(const std::string& address, const std::string& path) {
  int fd = -1;
  if (address.rfind("unix:", 0) == 0) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, address.c_str() + 5, sizeof un.sun_path - 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&un), sizeof un) != 0) {
      ::close(fd);
      return "";
    }
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<in_port_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
      ::close(fd);
      return "";
    }
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  pollfd wait = {fd, POLLIN, 0};
  char buffer[4096];
  while (::poll(&wait, 1, 5000) == 1) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A loopback port that was free a moment ago.
std::string freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof in;
  ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  ::close(fd);
  return std::to_string(ntohs(in.sin_port));
}

// The sum of a metric's samples (every label set) in an exposition.
double metricSum(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  double sum = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + " ", 0) == 0 || line.rfind(name + "{", 0) == 0) {
      sum += std::stod(line.substr(line.rfind(' ') + 1));
    }
  }
  return sum;
}

// While it runs, the worker's counts can be scraped and agree with the
// streams; the probe answers; SIGUSR1 prints the summary line.
TEST(WorkerTest, MetricsAgreeWithTheStreams) {
  for (const bool unixSocket : {true, false}) {
    SCOPED_TRACE(unixSocket ? "unix socket" : "loopback port");
    RedisServer redis;
    const auto link = redis.connect();
    std::vector<Expected> outcomes;
    for (std::size_t i = 0; i < 40; ++i) {
      const std::string sealed = sealWithDevKey(document(i));
      outcomes.push_back(i % 4 == 3 ? Expected{"", "too_short", sealed.substr(0, 50)}
                                    : Expected{document(i), "", sealed});
    }
    const auto expected = addExpected(link.get(), outcomes);
    const std::string address =
        unixSocket ? "unix:" + redis.dir() + "/metrics.sock" : "127.0.0.1:" + freeLoopbackPort();
    ChildProcess worker(withArgs(workerArgs(redis, "w", "60000"), {"--metrics", address}),
                        redis.dir() + "/w.err");
    ASSERT_TRUE(waitForAll(link.get(), 40, std::chrono::seconds(20))) << worker.errors();
    std::string metrics;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (metrics.empty() && Clock::now() < end) metrics = httpGet(address, "/metrics");
    ASSERT_EQ(metrics.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << metrics;
    EXPECT_EQ(metricSum(metrics, "quillmar_worker_payloads_total"), 40);
    EXPECT_EQ(metricSum(metrics, "quillmar_worker_documents_total"),
              mustInteger(link.get(), {"XLEN", kStreams.output}));
    EXPECT_EQ(metricSum(metrics, "quillmar_worker_dead_letters_total"),
              mustInteger(link.get(), {"XLEN", kStreams.deadLetter}));
    EXPECT_NE(metrics.find("quillmar_worker_dead_letters_total{kind=\"too_short\"} 10\n"),
              std::string::npos)
        << metrics;
    EXPECT_TRUE(std::regex_search(
        metrics, std::regex("\nquillmar_worker_key_documents_total\\{fingerprint=\"sha256:"
                            "[0-9a-f]{16}\",key=\"dev\"\\} 30\n")))
        << metrics;
    EXPECT_NE(metrics.find("\nquillmar_worker_build_info{version=\""), std::string::npos);
    EXPECT_NE(metrics.find("\nquillmar_worker_redis_connected 1\n"), std::string::npos);
    EXPECT_EQ(metricSum(metrics, "quillmar_worker_failures_total"), 10);
    const double batches = metricSum(metrics, "quillmar_worker_batches_total");
    EXPECT_GE(batches, 1);
    EXPECT_EQ(metricSum(metrics, "quillmar_worker_batch_seconds_count"), batches);
    EXPECT_NE(metrics.find("quillmar_worker_batch_seconds_bucket{le=\"+Inf\"}"), std::string::npos);
    EXPECT_EQ(httpGet(address, "/healthz").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(httpGet(address, "/other").rfind("HTTP/1.0 404", 0), 0u);

    worker.signal(SIGUSR1);
    const auto printed = Clock::now() + std::chrono::seconds(10);
    while (worker.errors().find("40 payloads, 30 opened, 10 rejected") == std::string::npos &&
           Clock::now() < printed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(worker.errors().find("40 payloads, 30 opened, 10 rejected (too_short 10)"),
              std::string::npos)
        << worker.errors();
    worker.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
    EXPECT_EQ(countOf(worker.errors(), "40 payloads"), 2u) << worker.errors();
    expectEachOnce(link.get(), expected);
    if (unixSocket) {
      EXPECT_NE(::access((redis.dir() + "/metrics.sock").c_str(), F_OK), 0);
    }
  }
}

// A worker started again under its name reads its own pending entries
// first; one trimmed from the stream meanwhile is acknowledged without a
// record.
TEST(WorkerTest, AnOwnEntryTrimmedWhilePendingIsAcknowledgedWithoutARecord) {
  RedisServer redis;
  const auto link = redis.connect();
  auto expected = addGoodEntries(link.get(), 3);
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
  mustCommand(link.get(), {"XREADGROUP", "GROUP", kStreams.group, "w", "COUNT", "3", "STREAMS",
                           kStreams.input, ">"});
  const std::string trimmed = expected.begin()->first;
  mustCommand(link.get(), {"XDEL", kStreams.input, trimmed});
  expected.erase(trimmed);
  ChildProcess worker(workerArgs(redis, "w", "60000"), redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  expectEachOnce(link.get(), expected);
  EXPECT_EQ(writtenCount(link.get()), 2);
}

// Without a scraper: the summary line at an interval, while the worker runs.
// The line repeats only what changed: one for each new count.
TEST(WorkerTest, SummaryLineAtAnInterval) {
  RedisServer redis;
  const auto link = redis.connect();
  addGoodEntries(link.get(), 3);
  ChildProcess worker(withArgs(workerArgs(redis, "w", "60000"), {"--summary-interval", "1"}),
                      redis.dir() + "/w.err");
  const std::string first = "w: 3 payloads, 3 opened, 0 rejected";
  const std::string second = "w: 4 payloads, 4 opened, 0 rejected";
  ASSERT_TRUE(waitForText(worker, first)) << worker.errors();
  addEntries(link.get(), {sealWithDevKey(document(9))}, {"payload"});
  ASSERT_TRUE(waitForText(worker, second)) << worker.errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(countOf(worker.errors(), first), 1u) << worker.errors();
  EXPECT_EQ(countOf(worker.errors(), second), 1u) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
}

// A raw worker given Base64 text dead-letters it with a hint in the reason.
// Consumers that left no pending entries behind are removed from the group.
TEST(WorkerTest, RawWorkerHintsAtBase64AndPrunesIdleConsumers) {
  RedisServer redis;
  const auto link = redis.connect();
  mustCommand(link.get(), {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0", "MKSTREAM"});
  mustCommand(link.get(),
              {"XGROUP", "CREATECONSUMER", kStreams.input, kStreams.group, "gone-1234-abcd"});
  const std::string encoded = base64Of(sealWithDevKey(document(1)));
  addEntries(link.get(), {encoded}, {"payload"});
  ChildProcess worker(workerArgs(redis, "w", "100"), redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 1, std::chrono::seconds(20))) << worker.errors();
  const std::vector<Fields> dead = readStream(link.get(), kStreams.deadLetter);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_NE(dead[0].at("reason").find("looks like Base64 text: use --base64"), std::string::npos)
      << dead[0].at("reason");
  const auto end = Clock::now() + std::chrono::seconds(20);
  auto consumers = [&] {
    return mustCommand(link.get(), {"XINFO", "CONSUMERS", kStreams.input, kStreams.group})
        ->elements;
  };
  while (consumers() != 1 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(consumers(), 1u) << "only the running worker stays";
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
}

// With --assess the replay memory lives in Redis as keys that expire: a
// policy that evicts them (or anything) is refused unless allowed.
TEST(WorkerTest, AnEvictingRedisIsRefusedUnderAssess) {
  const struct {
    const char* policy;
    bool allow;
    int status;
  } cases[] = {
      {"volatile-lru", false, 2},
      {"allkeys-lfu", false, 2},
      {"volatile-lru", true, 0},
      {"noeviction", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    RedisServer redis({"--maxmemory-policy", c.policy});
    std::vector<std::string> args = withArgs(workerArgs(redis, "w", "60000"), {"--assess"});
    if (c.allow) args.push_back("--allow-eviction");
    ChildProcess worker(args, redis.dir() + "/w.err");
    if (c.status == 0) {
      const auto link = redis.connect();
      ASSERT_TRUE(waitForText(worker, "key pairs dev")) << worker.errors();
      const auto expected = addGoodEntries(link.get(), 1);
      ASSERT_TRUE(waitForAll(link.get(), 1, std::chrono::seconds(20))) << worker.errors();
      worker.signal(SIGTERM);
    }
    EXPECT_TRUE(exitedWith(worker.wait(), c.status)) << worker.errors();
    if (c.status == 2) {
      EXPECT_NE(worker.errors().find(std::string("maxmemory-policy is ") + c.policy),
                std::string::npos)
          << worker.errors();
    }
  }
}

// A Redis that takes no command for a while (CLIENT PAUSE) is a wait for a
// reply that runs out: the worker says so, connects again and goes on.
TEST(WorkerTest, NoReplyInTimeIsSaidAndWaitedOut) {
  RedisServer redis;
  const auto link = redis.connect();
  ChildProcess worker(hookedWorker(workerArgs(redis, "w", "60000"),
                                   "QUILLMAR_WORKER_TEST_REPLY_TIMEOUT_MS=300"),
                      redis.dir() + "/w.err");
  ASSERT_TRUE(waitForText(worker, "key pairs dev")) << worker.errors();
  auto expected = addGoodEntries(link.get(), 2);
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  mustCommand(link.get(), {"CLIENT", "PAUSE", "1500", "ALL"});
  EXPECT_TRUE(waitForText(worker, "no reply within 300 ms")) << worker.errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  const std::string sealed = sealWithDevKey(document(7));
  expected[addEntries(link.get(), {sealed}, {"payload"})[0]] = {document(7), "", sealed};
  ASSERT_TRUE(waitForAll(link.get(), 3, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  EXPECT_NE(worker.errors().find("connected to Redis again"), std::string::npos)
      << worker.errors();
  expectEachOnce(link.get(), expected);
}

// --replay moves exactly the records of its kind that hold a payload, those
// written before records had a kind by their reason, and keeps each one's
// first ID.
TEST(WorkerTest, ReplayMovesItsKindKeepingTheFirstId) {
  RedisServer redis;
  const auto link = redis.connect();
  const struct {
    std::vector<std::string> fields;
    const char* originalId;  // null: stays in the dead-letter stream
  } records[] = {
      {{"id", "1-1", "kind", "bad_key", "reason", "bad key block", "payload", "p1"}, "1-1"},
      {{"id", "2-1", "failure", "bad key block", "payload", "p2"}, "2-1"},
      {{"id", "3-1", "kind", "bad_key", "reason", "bad key block", "original_id", "0-7",
        "payload", "p3"},
       "0-7"},
      {{"id", "4-1", "kind", "too_short", "reason", "too short", "payload", "p4"}, nullptr},
      {{"id", "5-1", "kind", "bad_key", "reason", "bad key block", "payload", ""}, nullptr},
  };
  for (const auto& record : records) {
    Command add = {"XADD", kStreams.deadLetter, "*"};
    add.insert(add.end(), record.fields.begin(), record.fields.end());
    mustCommand(link.get(), add);
  }
  std::vector<std::string> args = workerArgs(redis, "r", "200");
  args.insert(args.end(), {"--replay", "bad_key"});
  const ToolRun run = runTool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("moved 3 dead letters"), std::string::npos) << run.out;
  const std::vector<Fields> moved = readStream(link.get(), kStreams.input);
  std::vector<std::string> kept;
  for (const Fields& entry : readStream(link.get(), kStreams.deadLetter)) {
    kept.push_back(entry.at("id"));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"4-1", "5-1"}));
  std::size_t next = 0;
  for (const auto& record : records) {
    if (record.originalId == nullptr) continue;
    ASSERT_LT(next, moved.size());
    EXPECT_EQ(moved[next].at("original_id"), record.originalId);
    EXPECT_EQ(moved[next].at("payload"), record.fields[record.fields.size() - 1]);
    ++next;
  }
  EXPECT_EQ(moved.size(), next);
}

// With --fail-on, each assessed record says whether it matched, replays
// found by the commit itself included.
TEST(WorkerTest, FailOnMarksMatchingRecords) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string sealed = sealWithDevKey(document(3));
  addEntries(link.get(), {sealed, sealed}, {"payload", "payload"});
  ChildProcess worker(
      withArgs(workerArgs(redis, "w", "60000"), {"--assess", "--fail-on", "replayed,root"}),
      redis.dir() + "/w.err");
  ASSERT_TRUE(waitForAll(link.get(), 2, std::chrono::seconds(20))) << worker.errors();
  worker.signal(SIGTERM);
  EXPECT_TRUE(exitedWith(worker.wait(), 0)) << worker.errors();
  const std::vector<Fields> records = readStream(link.get(), kStreams.output);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("matched"), "0");
  EXPECT_EQ(records[1].at("matched"), "1");
  EXPECT_NE(records[1].at("assessment").find("\"verdict\":{\"detected\":[\"replayed\""),
            std::string::npos)
      << records[1].at("assessment");
}

}  // namespace
}  // namespace quillmar::testing
