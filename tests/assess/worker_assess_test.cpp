// quillmar-open-worker --assess against a private redis-server: each
// document gets its assessment beside it, the second entry of the same
// sealed bytes is replayed within the window, and a worker that died before
// its commit does not flag its own entries when they are read again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/assess/attestation_chains.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_fixture.h"
#include "tools/assess/assessment.h"
#include "tools/assess/attestation.h"
#include "tools/assess/json_reader.h"
#include "tools/opener/base64.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::map<std::string, std::string>;

constexpr const char* kInput = "{a}:in";
constexpr const char* kOutput = "{a}:out";

std::vector<std::string> workerArgs(const char* tool, const RedisServer& redis,
                                    std::vector<std::string> extra) {
  std::vector<std::string> args = {tool,         "--dev",    "--redis", redis.address(), "--input",
                                   kInput,       "--output", kOutput,   "--group",       "g",
                                   "--consumer", "one",      "--assess"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string addEntry(RedisLink* link, const std::string& payload) {
  const Reply reply = mustCommand(link, {"XADD", kInput, "*", "payload", payload});
  return std::string(replyText(reply.get()));
}

std::vector<Fields> readOutput(RedisLink* link) {
  const Reply reply = mustCommand(link, {"XRANGE", kOutput, "-", "+"});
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

void waitForOutputs(RedisLink* link, long long count) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (mustInteger(link, {"XLEN", kOutput}) < count) {
    if (Clock::now() > end) FAIL() << "fewer than " << count << " outputs after 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void stop(ChildProcess* worker) {
  worker->signal(SIGTERM);
  const int status = worker->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << worker->errors();
}

// The replayed signal's evidence of an output entry; "-" when the entry has
// no assessment of the fixed form.
std::string replayEvidence(const Fields& entry) {
  const auto found = entry.find("assessment");
  if (found == entry.end()) return "-";
  JsonDocument doc;
  if (!doc.parse(found->second, JsonLimits())) return "-";
  const JsonValue* replayed = doc.find(doc.root(), "signals.replayed");
  const JsonValue* detected = doc.member(replayed, "detected");
  const JsonValue* evidence = doc.member(replayed, "evidence");
  const JsonValue* state = doc.member(replayed, "state");
  const JsonValue* verdict = doc.find(doc.root(), "verdict.detected");
  if (detected == nullptr || evidence == nullptr || state == nullptr || verdict == nullptr) {
    return "-";
  }
  // The state and the verdict say what "detected" says.
  bool listed = false;
  for (const JsonValue* name = doc.firstChild(*verdict); name != nullptr;
       name = doc.nextSibling(*name)) {
    listed = listed || name->text == "replayed";
  }
  const bool isDetected = detected->type == JsonType::kTrue;
  if ((state->text == "detected") != isDetected || listed != isDetected) return "-";
  if (!isDetected) return evidence->childCount == 0 ? "" : "-";
  const JsonValue* first = doc.firstChild(*evidence);
  return first == nullptr ? "-" : std::string(first->text);
}

const std::string kDocument =
    R"({"device":{"vendor":"com.pelorix.demo"},"unique":{"su_v":"24.3"}})";

TEST(WorkerAssess, AssessmentBesideEachDocumentAndReplays) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string first = sealWithDevKey(kDocument);
  const std::string firstId = addEntry(link.get(), first);
  addEntry(link.get(), sealWithDevKey(kDocument));
  addEntry(link.get(), first);
  ChildProcess worker(workerArgs(QUILLMAR_TEST_WORKER_TOOL, redis, {}), redis.dir() + "/w.err");
  waitForOutputs(link.get(), 3);
  stop(&worker);
  const std::vector<Fields> out = readOutput(link.get());
  ASSERT_EQ(out.size(), 3u);
  for (const Fields& entry : out) {
    EXPECT_EQ(entry.at("document"), kDocument);
    EXPECT_NE(entry.at("assessment").find(R"("root":{"detected":true)"), std::string::npos);
  }
  EXPECT_EQ(replayEvidence(out[0]), "");
  EXPECT_EQ(replayEvidence(out[1]), "");
  EXPECT_EQ(replayEvidence(out[2]), "payload: the same sealed bytes as entry " + firstId);
  // The commit marks the replay in the text as the assessment writes one.
  AssessOptions replayed;
  replayed.replayed = true;
  replayed.replayEvidence = "payload: the same sealed bytes as entry " + firstId;
  EXPECT_EQ(out[2].at("assessment"), assessDocument(kDocument, replayed));
  EXPECT_EQ(out[1].at("assessment"), assessDocument(kDocument, AssessOptions()));
  // Remembered for the window, a day by default.
  const std::string key = std::string(kInput) + ":seen:";
  const Reply keys = mustCommand(link.get(), {"KEYS", key + "*"});
  ASSERT_EQ(keys->elements, 2u);
  const long long ttl = mustInteger(link.get(), {"TTL", std::string(replyText(keys->element[0]))});
  EXPECT_GT(ttl, 86000);
  EXPECT_LE(ttl, 86400);
}

TEST(WorkerAssess, ACrashedFirstTryIsNotItsOwnReplay) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string crashing = R"({"device":{"vendor":"crash-here"}})";
  addEntry(link.get(), sealWithDevKey(kDocument));
  addEntry(link.get(), sealWithDevKey(crashing));
  ::setenv("QUILLMAR_WORKER_TEST_CRASH", "crash-here", 1);
  {
    ChildProcess hooked(workerArgs(QUILLMAR_TEST_HOOKED_WORKER_TOOL, redis, {}),
                        redis.dir() + "/hooked.err");
    const int status = hooked.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << hooked.errors();
  }
  ::unsetenv("QUILLMAR_WORKER_TEST_CRASH");
  EXPECT_EQ(mustInteger(link.get(), {"XLEN", kOutput}), 0);
  // The same consumer reads its own pending entries first.
  ChildProcess worker(workerArgs(QUILLMAR_TEST_WORKER_TOOL, redis, {}), redis.dir() + "/w.err");
  waitForOutputs(link.get(), 2);
  stop(&worker);
  for (const Fields& entry : readOutput(link.get())) EXPECT_EQ(replayEvidence(entry), "");
}

TEST(WorkerAssess, TheWindowEnds) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::string payload = sealWithDevKey(kDocument);
  ChildProcess worker(workerArgs(QUILLMAR_TEST_WORKER_TOOL, redis, {"--replay-window", "1"}),
                      redis.dir() + "/w.err");
  addEntry(link.get(), payload);
  waitForOutputs(link.get(), 1);
  addEntry(link.get(), payload);
  waitForOutputs(link.get(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  addEntry(link.get(), payload);
  waitForOutputs(link.get(), 3);
  stop(&worker);
  const std::vector<Fields> out = readOutput(link.get());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(replayEvidence(out[0]), "");
  EXPECT_NE(replayEvidence(out[1]), "");
  EXPECT_EQ(replayEvidence(out[2]), "");
}

TEST(WorkerAssess, WithoutAssessNoAssessment) {
  RedisServer redis;
  const auto link = redis.connect();
  std::vector<std::string> args = workerArgs(QUILLMAR_TEST_WORKER_TOOL, redis, {});
  args.pop_back();  // --assess
  addEntry(link.get(), sealWithDevKey(kDocument));
  ChildProcess worker(args, redis.dir() + "/w.err");
  waitForOutputs(link.get(), 1);
  stop(&worker);
  const std::vector<Fields> out = readOutput(link.get());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].count("assessment"), 0u);
  EXPECT_EQ(mustCommand(link.get(), {"KEYS", std::string(kInput) + ":seen:*"})->elements, 0u);
}

// ---- attestation challenges ------------------------------------------------

std::vector<std::string> issueChallenges(const RedisServer& redis, int count) {
  const std::string command = std::string(QUILLMAR_TEST_CHALLENGE_TOOL) + " --redis " +
                              redis.address() + " --input '" + kInput + "' --ttl 60 --count " +
                              std::to_string(count);
  FILE* out = ::popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char line[256];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    lines.emplace_back(line, std::strcspn(line, "\n"));
  }
  EXPECT_EQ(out == nullptr ? -1 : ::pclose(out), 0);
  return lines;
}

std::string attestedDocument(quillmar::test::TestPki* pki, const std::string& challenge) {
  quillmar::test::ChainSpec spec;
  spec.challenge = challenge;
  std::string chain;
  for (const std::string& der : pki->chain(spec)) {
    chain += (chain.empty() ? "\"" : ",\"") + quillmar::test::base64(der) + "\"";
  }
  return R"({"attestation":{"chain":[)" + chain + R"(]},"device":{},"unique":{}})";
}

std::string assessmentPart(const Fields& entry, const char* path) {
  JsonDocument doc;
  if (!doc.parse(entry.at("assessment"), JsonLimits())) return "-";
  const JsonValue* value = doc.find(doc.root(), path);
  if (value == nullptr) return "-";
  switch (value->type) {
    case JsonType::kTrue:
      return "true";
    case JsonType::kFalse:
      return "false";
    case JsonType::kNull:
      return "null";
    default:
      return std::string(value->text);
  }
}

TEST(WorkerAssess, EachIssuedChallengeIsAcceptedOnce) {
  RedisServer redis;
  const auto link = redis.connect();
  const std::vector<std::string> issued = issueChallenges(redis, 2);
  ASSERT_EQ(issued.size(), 2u);
  std::string challenge;
  ASSERT_TRUE(decodeBase64(issued[0], &challenge));
  ASSERT_EQ(challenge.size(), 32u);
  const std::string key = std::string(kInput) + ":challenge:" + hexText(challenge);
  const long long ttl = mustInteger(link.get(), {"TTL", key});
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);

  quillmar::test::TestPki pki;
  const std::string roots = redis.dir() + "/roots.pem";
  std::ofstream(roots) << pki.rootPem();
  addEntry(link.get(), sealWithDevKey(attestedDocument(&pki, challenge)));
  // Another payload answering the same challenge, and one never issued.
  addEntry(link.get(), sealWithDevKey(attestedDocument(&pki, challenge)));
  addEntry(link.get(), sealWithDevKey(attestedDocument(&pki, std::string(32, 'x'))));
  // A chain under a root of its own answering the other challenge: it
  // verifies not, so it does not use that challenge up.
  std::string other;
  ASSERT_TRUE(decodeBase64(issued[1], &other));
  quillmar::test::TestPki forger;
  addEntry(link.get(), sealWithDevKey(attestedDocument(&forger, other)));
  ChildProcess worker(
      workerArgs(QUILLMAR_TEST_WORKER_TOOL, redis,
                 {"--attestation-roots", roots, "--attestation-time", "2026-06-01T00:00:00Z"}),
      redis.dir() + "/w.err");
  waitForOutputs(link.get(), 4);
  stop(&worker);
  const std::vector<Fields> out = readOutput(link.get());
  ASSERT_EQ(out.size(), 4u);
  const char* kNotIssued =
      "attestation: the challenge was not issued, expired or was answered before";
  const struct {
    const char* verified;
    const char* ok;
    std::string replay;
  } expected[] = {{"true", "true", ""},
                  {"true", "false", kNotIssued},
                  {"true", "false", kNotIssued},
                  {"false", "null", ""}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(assessmentPart(out[i], "attestation.verified"), expected[i].verified) << i;
    EXPECT_EQ(assessmentPart(out[i], "attestation.challenge_ok"), expected[i].ok) << i;
    EXPECT_EQ(replayEvidence(out[i]), expected[i].replay) << i;
  }
  EXPECT_EQ(mustInteger(link.get(), {"EXISTS", key}), 0);
  // The other challenge is still there for its app.
  EXPECT_EQ(
      mustInteger(link.get(), {"EXISTS", std::string(kInput) + ":challenge:" + hexText(other)}), 1);
}

}  // namespace
}  // namespace quillmar::testing
