// quillmar-open-worker: opens sealed payloads from a Redis stream as one
// consumer of a group, until SIGTERM or SIGINT.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "tools/assess/attestation_options.h"
#include "tools/cli/command_line.h"
#include "tools/opener/key_ring_options.h"
#include "tools/opener/shards.h"
#include "tools/worker/metrics_server.h"
#include "tools/worker/produce.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {
namespace {

constexpr unsigned kMaxBatch = 10000;
constexpr long kMaxIdleMs = 24L * 3600 * 1000;
constexpr int kReplyTimeoutMs = 60000;
constexpr long kMinDocumentBytes = 1024;
constexpr long kMaxDocumentBytes = 256L << 20;
constexpr long kMinBatchBytes = 64L << 10;
constexpr long kMaxBatchBytes = 999999999;
constexpr long kMaxDeliveries = 1000;
constexpr long kMaxSummaryInterval = 86400;
constexpr long kMaxReplayWindow = 366L * 86400;

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t summaryRequested = 0;
volatile std::sig_atomic_t reloadRequested = 0;

void requestStop(int /*signal*/) { stopRequested = 1; }
void requestSummary(int /*signal*/) { summaryRequested = 1; }
void requestReload(int /*signal*/) { reloadRequested = 1; }

struct Options {
  KeyRingOptions keys;
  WorkerSettings settings;
  RedisAddresses redis;
  std::string user;
  std::string passwordFile;
  std::string metrics;
  long summaryInterval = 0;  // seconds; 0: only at the end and on SIGUSR1
  std::string replay;        // a dead-letter kind: move those back and exit
  bool allowEviction = false;
  AttestationOptions attestation;
  FailOnOptions failOn;
  unsigned shards = 1;
  std::vector<unsigned> servedShards;  // empty: every shard
  bool produce = false;                // add the files' payloads to the input and exit
  ShardChoice shardChoice = ShardChoice::kDigest;
  std::vector<std::string> files;
};

// "bad_length|bad_key|...": the choices of --replay.
const char* replayChoices() {
  static const std::string kChoices = [] {
    std::string list;
    for (const DeadLetterKind& kind : deadLetterKinds()) {
      list += (list.empty() ? "" : "|") + std::string(kind.id);
    }
    return list;
  }();
  return kChoices.c_str();
}

const ToolInfo kTool{
    "quillmar-open-worker",
    "open sealed payloads from a Redis stream as one consumer of a group",
    "((--key FILE --iv-file FILE)... | --keys DIR | --dev) [OPTION]... | --produce [OPTION]... "
    "FILE...",
    {"Reads payloads from the input stream as one consumer of a consumer group, opens "
     "each one and writes its document to the output stream, or a dead letter (kind, "
     "reason, payload) to the dead-letter stream, together with the acknowledgement: every "
     "entry is written once, whichever worker dies when.",
     "It runs until SIGTERM or SIGINT and finishes the batch in hand first. SIGUSR1 prints "
     "the summary line; SIGHUP loads the key set again (a set that does not load leaves the "
     "old one in use). A lost Redis connection is tried again with backoff.",
     "On a Redis Cluster, --redis names nodes to start from; every command goes to the master "
     "of the input's hash slot, and redirections (MOVED, ASK) are followed.",
     "With --replay KIND it moves the dead letters of that kind back to the input stream "
     "and exits.",
     "With --shards N the input is N streams, the input's name with its hash tag T made T-0 "
     "to T-N-1 (and so the output and dead-letter streams of each), each in a hash slot of "
     "its own; the worker serves every shard, or those of --shard.",
     "With --produce it adds each FILE's payload to its shard's input stream, prints the "
     "stream and the entry's ID, and exits.",
     "The guide is in /usr/share/doc/quillmar/worker.md."},
    {{0, "stopped by SIGTERM or SIGINT, a replay done, or the payloads added (--produce)"},
     {1, "Redis failed in a way a retry cannot mend, or the metrics address cannot be used"},
     {2, "misuse, or a key that did not load (a restart will not help)"}},
    [] { return std::string("opener library ") + quillmarVersion(); },
    "FILE... (with --produce)",
    "quillmar-open(1), quillmar-assess(1), quillmar-keygen(1), redis-server(1)"};

// The settings reached from a row's setter.
WorkerSettings& settingsOf(Options& o) { return o.settings; }
StreamNames& streamsOf(Options& o) { return o.settings.streams; }

std::vector<OptionRow<Options>> optionRows() {
  static const WorkerSettings kDefaults;
  const StreamNames& streams = kDefaults.streams;
  std::vector<OptionRow<Options>> rows = keyRingRows<Options, &Options::keys>();
  const std::vector<OptionRow<Options>> own = {
      {{"--redis", 0, OptionKind::kText, "ADDRESS", 0, 0, nullptr,
        "HOST:PORT, unix:PATH or /PATH; on a cluster, nodes to start from (a comma list, or again)",
        nullptr, nullptr, true, defaultText(RedisAddresses().text())},
       [](Options& o, const OptionValue& v) { o.redis.add(v.text); }},
      {{"--input", 0, OptionKind::kText, "STREAM", 0, 0, nullptr,
        "the stream producers add payloads to", nullptr, nullptr, false,
        defaultText(streams.input)},
       [](Options& o, const OptionValue& v) { streamsOf(o).input = v.text; }},
      {{"--output", 0, OptionKind::kText, "STREAM", 0, 0, nullptr, "one entry per opened document",
        nullptr, nullptr, false, defaultText(streams.output)},
       [](Options& o, const OptionValue& v) { streamsOf(o).output = v.text; }},
      {{"--dead-letter", 0, OptionKind::kText, "STREAM", 0, 0, nullptr,
        "one entry per payload that did not open", nullptr, nullptr, false,
        defaultText(streams.deadLetter)},
       [](Options& o, const OptionValue& v) { streamsOf(o).deadLetter = v.text; }},
      {{"--group", 0, OptionKind::kText, "NAME", 0, 0, nullptr,
        "the consumer group, made at the start of the input when missing", nullptr, nullptr, false,
        defaultText(streams.group)},
       [](Options& o, const OptionValue& v) { streamsOf(o).group = v.text; }},
      {{"--consumer", 0, OptionKind::kText, "NAME", 0, 0, nullptr,
        "this worker's name in the group, the same across restarts", nullptr, nullptr, false,
        "host name, process id and a random part"},
       [](Options& o, const OptionValue& v) { streamsOf(o).consumer = v.text; }},
      {{"--idle-ms", 0, OptionKind::kNumber, "MS", 1, kMaxIdleMs, "milliseconds",
        "take over another consumer's entry pending this long", nullptr, nullptr, false,
        defaultText(kDefaults.idleMs)},
       [](Options& o, const OptionValue& v) { settingsOf(o).idleMs = v.number; }},
      {{"--batch", 0, OptionKind::kNumber, "N", 1, kMaxBatch, "entries",
        "entries read together at most", nullptr, nullptr, false, defaultText(kDefaults.batch)},
       [](Options& o, const OptionValue& v) {
         settingsOf(o).batch = static_cast<unsigned>(v.number);
       }},
      {{"--base64", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "the payload field holds Base64 text, not raw bytes"},
       [](Options& o, const OptionValue&) { settingsOf(o).base64 = true; }},
      {{"--user", 0, OptionKind::kText, "NAME", 0, 0, nullptr,
        "the ACL user to AUTH as (needs --password-file)"},
       [](Options& o, const OptionValue& v) { o.user = v.text; }},
      {{"--password-file", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
        "AUTH with the password in FILE (one line)"},
       [](Options& o, const OptionValue& v) { o.passwordFile = v.text; }},
      {{"--max-document-bytes", 0, OptionKind::kNumber, "N", kMinDocumentBytes, kMaxDocumentBytes,
        "bytes", "a larger document is dead-lettered (too_large_output); sets the payload limit",
        nullptr, nullptr, false, defaultText(static_cast<long long>(kDefaults.maxDocumentBytes))},
       [](Options& o, const OptionValue& v) {
         settingsOf(o).maxDocumentBytes = static_cast<std::size_t>(v.number);
       }},
      {{"--max-batch-bytes", 0, OptionKind::kNumber, "N", kMinBatchBytes, kMaxBatchBytes, "bytes",
        "payload bytes read at once, and record bytes per commit", nullptr, nullptr, false,
        defaultText(static_cast<long long>(kDefaults.maxBatchBytes))},
       [](Options& o, const OptionValue& v) {
         settingsOf(o).maxBatchBytes = static_cast<std::size_t>(v.number);
       }},
      {{"--max-deliveries", 0, OptionKind::kNumber, "N", 1, kMaxDeliveries, "deliveries",
        "an entry delivered this often is dead-lettered (too_many_deliveries)", nullptr, nullptr,
        false, defaultText(kDefaults.maxDeliveries)},
       [](Options& o, const OptionValue& v) {
         settingsOf(o).maxDeliveries = static_cast<unsigned>(v.number);
       }},
      {{"--metrics", 0, OptionKind::kText, "ADDRESS", 0, 0, nullptr,
        "serve /metrics and /healthz over HTTP on HOST:PORT or unix:PATH"},
       [](Options& o, const OptionValue& v) { o.metrics = v.text; }},
      {{"--summary-interval", 0, OptionKind::kNumber, "SECONDS", 1, kMaxSummaryInterval, "seconds",
        "print the summary line this often when it changed"},
       [](Options& o, const OptionValue& v) { o.summaryInterval = v.number; }},
      {{"--assess", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "write each document's assessment beside it"},
       [](Options& o, const OptionValue&) { settingsOf(o).assess = true; }},
      {{"--replay-window", 0, OptionKind::kNumber, "SECONDS", 1, kMaxReplayWindow, "seconds",
        "with --assess: how long a payload is remembered to flag it replayed", nullptr, nullptr,
        false, defaultText(kDefaults.replayWindowSeconds)},
       [](Options& o, const OptionValue& v) { settingsOf(o).replayWindowSeconds = v.number; }},
      {{"--allow-eviction", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "with --assess: run even when Redis may evict the replay memory"},
       [](Options& o, const OptionValue&) { o.allowEviction = true; }},
      {{"--replay", 0, OptionKind::kChoice, "KIND", 0, 0, nullptr,
        "move the dead letters of KIND back to the input stream, then exit", replayChoices()},
       [](Options& o, const OptionValue& v) { o.replay = v.text; }},
      {{"--shards", 0, OptionKind::kNumber, "N", 1, kMaxShards, "shards",
        "the input is N streams, one hash tag each", nullptr, nullptr, false, "1"},
       [](Options& o, const OptionValue& v) { o.shards = static_cast<unsigned>(v.number); }},
      {{"--shard", 0, OptionKind::kNumber, "K", 0, kMaxShards - 1, "shard",
        "serve shard K only (0 to N-1); each use adds one", nullptr, nullptr, true, "every shard"},
       [](Options& o, const OptionValue& v) {
         o.servedShards.push_back(static_cast<unsigned>(v.number));
       }},
      {{"--produce", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "add each FILE's payload to its shard's input stream, then exit"},
       [](Options& o, const OptionValue&) { o.produce = true; }},
      {{"--shard-by", 0, OptionKind::kChoice, "CHOICE", 0, 0, nullptr,
        "with --produce: a payload's shard by the digest of its bytes, or in turn",
        "digest|round-robin", nullptr, false, "digest"},
       [](Options& o, const OptionValue& v) {
         o.shardChoice = v.text == "digest" ? ShardChoice::kDigest : ShardChoice::kRoundRobin;
       }},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  const std::vector<OptionRow<Options>> failOn = failOnRows<Options, &Options::failOn>();
  rows.insert(rows.end(), failOn.begin(), failOn.end());
  const std::vector<OptionRow<Options>> attestation =
      attestationRows<Options, &Options::attestation>(false);
  rows.insert(rows.end(), attestation.begin(), attestation.end());
  return rows;
}

int usageError(const std::string& message) { return quillmar::usageError(kTool, message); }

// The exit status when the shard options do not go together.
EarlyExit checkShardOptions(const Options& options) {
  const StreamNames& streams = options.settings.streams;
  for (unsigned shard : options.servedShards) {
    if (shard >= options.shards) {
      return usageError("--shard " + std::to_string(shard) + " is not below --shards " +
                        std::to_string(options.shards));
    }
  }
  if (options.produce && !options.servedShards.empty()) {
    return usageError("--produce picks each payload's shard itself: no --shard");
  }
  if (options.produce != !options.files.empty()) {
    return usageError(options.produce ? "--produce needs the payload files"
                                      : "files are for --produce");
  }
  if (options.shards == 1) return std::nullopt;
  const std::string_view tag = hashTag(streams.input);
  if (tag.empty() || hashTag(streams.output) != tag || hashTag(streams.deadLetter) != tag) {
    return usageError(
        "--shards needs --input, --output and --dead-letter to share one hash tag, such as "
        "{quillmar}");
  }
  // A challenge is issued before its payload's shard is known, and its key
  // must be in that shard's slot to be taken with the commit.
  if (options.attestation.given) return usageError("the attestation options need --shards 1");
  return std::nullopt;
}

EarlyExit checkOptions(const Options& options) {
  const StreamNames& streams = options.settings.streams;
  if (streams.input == streams.output || streams.input == streams.deadLetter ||
      streams.output == streams.deadLetter) {
    return usageError("--input, --output and --dead-letter must name three different streams");
  }
  if (const EarlyExit shards = checkShardOptions(options)) return shards;
  if (!options.attestation.error.empty()) return usageError(options.attestation.error);
  const std::string failOnError = options.failOn.check();
  if (!failOnError.empty()) return usageError(failOnError);
  if (options.failOn.signals && !options.settings.assess) {
    return usageError("--fail-on needs --assess");
  }
  if (options.attestation.given && !options.settings.assess) {
    return usageError("the attestation options need --assess");
  }
  if (!options.user.empty() && options.passwordFile.empty()) {
    return usageError("--user needs --password-file");
  }
  std::string error;
  if (!options.redis.check(&error)) return usageError(error);
  if (!options.metrics.empty()) {
    const Result<> metrics = MetricsServer::checkAddress(options.metrics);
    if (!metrics) return usageError(metrics.error());
  }
  return std::nullopt;
}

EarlyExit parseOptions(int argc, char** argv, Options* options) {
  if (const EarlyExit exit =
          parseCommandLine(kTool, optionRows(), argc, argv, options,
                           [](Options& o, const std::string& file) { o.files.push_back(file); })) {
    return exit;
  }
  return checkOptions(*options);
}

// Host name and process id alone can repeat: containers that share the
// host's name each run the worker as process 1. Two workers of one name would
// read the same pending entries and write them twice, so a random part
// follows.
std::string defaultConsumer() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "worker");
  std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return std::string(host) + "-" + std::to_string(getpid()) + "-" + suffix;
}

// Before anything else: a stop asked for while the keys load is a clean stop.
// Calls the signal comes in are restarted (a key file's read too); the
// worker's waits (poll) return early all the same.
void installSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = requestSummary;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = requestReload;
  sigaction(SIGHUP, &action, nullptr);
  // A lost connection is then an error from write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "quillmar-open-worker: %s\n", message.c_str());
  return status;
}

void say(const std::string& consumer, const std::string& message) {
  std::fprintf(stderr, "quillmar-open-worker: %s: %s\n", consumer.c_str(), message.c_str());
}

// Between batches and while idle: serves the metrics clients, prints the
// summary line when asked by SIGUSR1 or when the interval is up and the
// counts changed, and loads the key set again after SIGHUP.
class IdleTasks {
 public:
  IdleTasks(const Options& options, const WorkerCounts& counts, MetricsServer* server,
            std::unique_ptr<PayloadOpener>* opener)
      : options_(options),
        consumer_(options.settings.streams.consumer),
        counts_(counts),
        server_(server),
        opener_(opener),
        interval_(std::chrono::seconds(options.summaryInterval)),
        nextSummary_(std::chrono::steady_clock::now() + interval_) {}

  void operator()(int waitMs) {
    if (server_ != nullptr) {
      server_->serve(waitMs, [this] { return metricsText(counts_); });
    } else if (waitMs > 0) {
      ::poll(nullptr, 0, waitMs);  // a signal ends it early
    }
    const auto now = std::chrono::steady_clock::now();
    const bool due = interval_.count() > 0 && now >= nextSummary_;
    if (due) nextSummary_ = now + interval_;
    if (due || summaryRequested != 0) {
      const std::string line = summaryLine(consumer_, counts_);
      if (summaryRequested != 0 || line != lastSummary_) {
        std::fprintf(stderr, "%s\n", line.c_str());
        lastSummary_ = line;
      }
      summaryRequested = 0;
    }
    if (reloadRequested != 0) reload();
  }

 private:
  // A set that does not load leaves the one in use as it is.
  void reload() {
    reloadRequested = 0;
    auto ring =
        loadKeyRing(options_.keys, workerOpenLimits(options_.settings), "quillmar-open-worker");
    if (!ring) {
      say(consumer_, "SIGHUP: the new key set did not load (" + ring.error().why +
                         "); still using " + keyPairList(**opener_));
      return;
    }
    *opener_ = std::move(*ring);
    say(consumer_, "SIGHUP: key pairs now " + keyPairList(**opener_));
  }

  const Options& options_;
  const std::string& consumer_;
  const WorkerCounts& counts_;
  MetricsServer* server_;
  std::unique_ptr<PayloadOpener>* opener_;
  std::chrono::seconds interval_;
  std::chrono::steady_clock::time_point nextSummary_;
  std::string lastSummary_;
};

#ifdef QUILLMAR_WORKER_TEST_HOOKS
// Test builds only: key loading waits until QUILLMAR_WORKER_TEST_HOLD_KEYS
// (a FIFO) is written and closed, as a slow disk would keep it.
void holdKeyLoading() {
  const char* hold = std::getenv("QUILLMAR_WORKER_TEST_HOLD_KEYS");
  if (hold == nullptr || *hold == '\0') return;
  std::ifstream fifo(hold);
  fifo.ignore(std::numeric_limits<std::streamsize>::max());
}

// Test builds only: QUILLMAR_WORKER_TEST_REPLY_TIMEOUT_MS shortens the wait
// for a reply.
int replyTimeoutMs() {
  const char* value = std::getenv("QUILLMAR_WORKER_TEST_REPLY_TIMEOUT_MS");
  return value != nullptr && *value != '\0' ? static_cast<int>(std::strtol(value, nullptr, 10))
                                            : kReplyTimeoutMs;
}
#else
void holdKeyLoading() {}
int replyTimeoutMs() { return kReplyTimeoutMs; }
#endif

// The shards this worker serves, in order: those of --shard, else all.
std::vector<unsigned> servedShards(const Options& options) {
  std::set<unsigned> served(options.servedShards.begin(), options.servedShards.end());
  for (unsigned k = 0; options.servedShards.empty() && k < options.shards; ++k) served.insert(k);
  return {served.begin(), served.end()};
}

// One worker's settings per shard served, the same but for the streams.
std::vector<WorkerSettings> shardSettings(const Options& options) {
  std::vector<WorkerSettings> shards;
  for (unsigned k : servedShards(options)) {
    shards.push_back(options.settings);
    shards.back().streams = shardStreams(options.settings.streams, options.shards, k);
  }
  return shards;
}

// Redis evicts under memory pressure by its policy: allkeys-* any key, the
// streams too; volatile-* keys that expire, which the replay memory's are.
// Returns -1 when the policy keeps the replay memory (or eviction is
// allowed, or Redis will not say), else the exit status.
int checkEvictionPolicyOf(RedisLink* link, const Options& options, const std::string& input) {
  std::string error;
  // On a cluster, the master that holds the streams.
  const Reply reply = link->command(input, {"CONFIG", "GET", "maxmemory-policy"}, &error);
  if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
    say(options.settings.streams.consumer,
        "cannot read Redis's maxmemory-policy (" + (error.empty() ? "no answer" : error) +
            "); make sure it is noeviction, or replays may go unseen");
    return -1;
  }
  const std::string policy(replyText(reply->element[1]));
  if (policy.rfind("volatile-", 0) != 0 && policy.rfind("allkeys-", 0) != 0) return -1;
  return fail("Redis's maxmemory-policy is " + policy +
                  ": under memory pressure it evicts the replay memory of --assess, and replays "
                  "go unseen; set maxmemory-policy noeviction (and maxmemory with room for it, "
                  "docs/worker.md), or give --allow-eviction",
              2);
}

// Each served shard's master keeps its shard's replay memory: each is asked
// once.
int checkEvictionPolicy(RedisLink* link, const Options& options) {
  if (!options.settings.assess || options.allowEviction) return -1;
  std::set<std::string> asked;
  for (const WorkerSettings& shard : shardSettings(options)) {
    if (!asked.insert(link->addressFor(shard.streams.input)).second) continue;
    const int status = checkEvictionPolicyOf(link, options, shard.streams.input);
    if (status >= 0) return status;
  }
  return -1;
}

RedisLinkSettings linkSettings(const Options& options) {
  RedisLinkSettings settings;
  settings.seeds = options.redis.list;
  settings.readTimeoutMs = replyTimeoutMs();
  settings.user = options.user;
  settings.passwordFile = options.passwordFile;
  return settings;
}

// Connects and authenticates, trying again with backoff while Redis cannot
// be reached; null when a stop came first. *status is set when a retry
// cannot help (a refused AUTH, an eviction policy to refuse). One link
// throughout: on a cluster it remembers the nodes of its last slot map, and
// finds the cluster through them when the seeds are gone.
class Connector {
 public:
  explicit Connector(const Options& options, const std::function<void(int)>& wait)
      : options_(options), wait_(wait), link_(linkSettings(options)) {}

  RedisLink* connect(int* status) {
    *status = -1;
    while (stopRequested == 0) {
      std::string error;
      if (link_.reconnect(&error)) {
        *status = checkEvictionPolicy(&link_, options_);
        if (*status >= 0) return nullptr;
        if (retries_ > 0) say(options_.settings.streams.consumer, "connected to Redis again");
        connectedAt_ = std::chrono::steady_clock::now();
        return &link_;
      }
      if (!link_.broken()) {
        *status = fail(error, 1);
        return nullptr;
      }
      retryLater(error);
    }
    return nullptr;
  }

  // After a lost connection: says so, then waits its turn.
  // A connection that held a while starts the backoff again; one that keeps
  // dropping at once keeps it growing.
  void retryLater(const std::string& error) {
    const auto now = std::chrono::steady_clock::now();
    if (connectedAt_ && now - *connectedAt_ > kSteadyConnection) retries_ = 0;
    connectedAt_.reset();
    const int delayMs = std::min(kMaxBackoffMs, kFirstBackoffMs << std::min(retries_, 10));
    ++retries_;
    say(options_.settings.streams.consumer,
        error + "; trying again in " + std::to_string(delayMs) + " ms");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    while (stopRequested == 0 && std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      wait_(static_cast<int>(std::max<long long>(1, left.count())));
    }
  }

 private:
  static constexpr int kFirstBackoffMs = 250;
  static constexpr int kMaxBackoffMs = 30000;
  static constexpr std::chrono::seconds kSteadyConnection{30};
  const Options& options_;
  const std::function<void(int)>& wait_;
  RedisLink link_;
  int retries_ = 0;
  std::optional<std::chrono::steady_clock::time_point> connectedAt_;
};

// "; shards 0, 1, 2 of 6 ({quillmar-0}:payloads, ...)", or nothing for one.
std::string shardText(const Options& options) {
  if (options.shards == 1) return "";
  std::string text = "; shards ";
  const std::vector<unsigned> served = servedShards(options);
  for (std::size_t i = 0; i < served.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(served[i]);
  }
  return text + " of " + std::to_string(options.shards) + " (" +
         shardStreams(options.settings.streams, options.shards, served.front()).input + ", ...)";
}

std::string startLine(const Options& options, const PayloadOpener& opener) {
  const StreamNames& s = options.settings.streams;
  return "quillmar-open-worker " + std::string(quillmarVersion()) + ": consumer " + s.consumer +
         " of group " + s.group + " on " + s.input + " (documents to " + s.output +
         ", dead letters to " + s.deadLetter + ") at " + options.redis.text() + shardText(options) +
         "; key pairs " + keyPairList(opener) + (options.settings.assess ? "; assessing" : "");
}

int replay(const Options& options) {
  const DeadLetterKind* kind = findDeadLetterKind(options.replay);
  std::string error;
  const auto link = RedisLink::connect(linkSettings(options), &error);
  if (!link) return fail(error, 1);
  for (const WorkerSettings& shard : shardSettings(options)) {
    unsigned long long moved = 0;
    if (!replayDeadLetters(link.get(), shard.streams, *kind, &moved, &error)) {
      return fail(error, 1);
    }
    std::printf("moved %llu dead letters of kind %s from %s back to %s\n", moved, kind->id,
                shard.streams.deadLetter.c_str(), shard.streams.input.c_str());
  }
  return 0;
}

int produce(const Options& options) {
  std::string error;
  const auto link = RedisLink::connect(linkSettings(options), &error);
  if (!link) return fail(error, 1);
  const ProduceSettings settings{options.settings.streams, options.shards, options.shardChoice,
                                 options.settings.base64};
  const bool ok = producePayloads(link.get(), settings, options.files, stdout, &error);
  if (std::fflush(stdout) != 0) return fail("cannot write the output", 1);
  return ok ? 0 : fail(error, 1);
}

int run(int argc, char** argv) {
  installSignals();
  Options options;
  if (const EarlyExit exit = parseOptions(argc, argv, &options)) return *exit;
  if (!options.replay.empty()) return replay(options);
  if (options.produce) return produce(options);
  if (options.settings.streams.consumer.empty()) {
    options.settings.streams.consumer = defaultConsumer();
  }
  holdKeyLoading();
  auto ring = loadKeyRing(options.keys, workerOpenLimits(options.settings), "quillmar-open-worker");
  if (!ring && ring.error().usage) return usageError(ring.error().why);
  if (!ring) return fail(ring.error().why, 2);
  if (stopRequested != 0) return 0;  // stopped before it started
  std::unique_ptr<PayloadOpener> opener = std::move(*ring);
  const auto attestation = loadAttestationPolicy(options.attestation);
  if (!attestation) return fail(attestation.error(), 2);
  options.settings.attestation = attestation->get();
  if (options.failOn.signals) options.settings.failOn = &options.failOn;

  std::unique_ptr<MetricsServer> server;
  if (!options.metrics.empty()) {
    Result<std::unique_ptr<MetricsServer>> listening = MetricsServer::listen(options.metrics);
    if (!listening) return fail(listening.error(), 1);
    server = std::move(*listening);
  }
  std::string error;
  std::fprintf(stderr, "%s\n", startLine(options, *opener).c_str());
  WorkerCounts counts;
  IdleTasks idle(options, counts, server.get(), &opener);
  const std::function<void(int)> wait = [&idle](int ms) { idle(ms); };
  Connector connector(options, wait);
  const std::vector<WorkerSettings> shards = shardSettings(options);
  bool ok = true;
  while (stopRequested == 0) {
    int failure = -1;
    RedisLink* link = connector.connect(&failure);
    if (failure >= 0) return failure;
    if (!link) break;  // stopped while waiting
    counts.redisConnected = true;
    error.clear();
    ok = runShards(link, opener, shards, &stopRequested, &counts, &error, wait);
    counts.redisConnected = false;
    if (ok || !link->broken()) break;
    connector.retryLater(error);
    ok = true;  // a lost connection is waited out, and a stop meanwhile is a clean stop
  }
  std::fprintf(stderr, "%s\n", summaryLine(options.settings.streams.consumer, counts).c_str());
  return ok ? 0 : fail(error, 1);
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
