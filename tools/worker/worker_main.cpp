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
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "tools/assess/attestation_options.h"
#include "tools/opener/key_ring_options.h"
#include "tools/worker/metrics_server.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {
namespace {

constexpr const char* kUsage =
    "usage: quillmar-open-worker ((--key FILE --iv-file FILE)... | --keys DIR | --dev)\n"
    "         [--redis ADDRESS] [--input STREAM] [--output STREAM] [--dead-letter STREAM]\n"
    "         [--group NAME] [--consumer NAME] [--idle-ms MS] [--batch N] [--base64]\n"
    "         [--user NAME] [--password-file FILE] [--max-document-bytes N]\n"
    "         [--max-batch-bytes N] [--max-deliveries N] [--metrics ADDRESS]\n"
    "         [--summary-interval SECONDS] [--assess [--replay-window SECONDS]\n"
    "         [--attestation-roots FILE [--attestation-status FILE]\n"
    "         [--attestation-time RFC3339] [--attestation-app PACKAGE:SHA256HEX]...]]";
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

void requestStop(int /*signal*/) { stopRequested = 1; }
void requestSummary(int /*signal*/) { summaryRequested = 1; }

struct Options {
  KeyRingOptions keys;
  WorkerSettings settings;
  std::string redis = "127.0.0.1:6379";
  std::string user;
  std::string passwordFile;
  std::string metrics;
  long summaryInterval = 0;  // seconds; 0: only at the end and on SIGUSR1
  AttestationOptions attestation;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmar-open-worker: %s\n%s\n", message.c_str(), kUsage);
  return 2;
}

bool parseNumber(const std::string& text, long low, long high, long* number) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *number = std::strtol(text.c_str(), nullptr, 10);
  return *number >= low && *number <= high;
}

// The options that take a text value, and where it goes.
std::string* textOption(const std::string& name, Options* options) {
  StreamNames& streams = options->settings.streams;
  if (name == "--redis") return &options->redis;
  if (name == "--input") return &streams.input;
  if (name == "--output") return &streams.output;
  if (name == "--dead-letter") return &streams.deadLetter;
  if (name == "--group") return &streams.group;
  if (name == "--consumer") return &streams.consumer;
  if (name == "--user") return &options->user;
  if (name == "--password-file") return &options->passwordFile;
  if (name == "--metrics") return &options->metrics;
  return nullptr;
}

// The options that take no value, and what they set.
bool* flagOption(const std::string& name, Options* options) {
  if (name == "--base64") return &options->settings.base64;
  if (name == "--assess") return &options->settings.assess;
  return nullptr;
}

// The options that take a number: its range and what it counts (setNumber
// puts the value in place).
struct NumberOption {
  const char* name;
  long low;
  long high;
  const char* unit;
};
constexpr NumberOption kNumberOptions[] = {
    {"--idle-ms", 1, kMaxIdleMs, "milliseconds"},
    {"--batch", 1, kMaxBatch, "entries"},
    {"--max-document-bytes", kMinDocumentBytes, kMaxDocumentBytes, "bytes"},
    {"--max-batch-bytes", kMinBatchBytes, kMaxBatchBytes, "bytes"},
    {"--max-deliveries", 1, kMaxDeliveries, "deliveries"},
    {"--summary-interval", 1, kMaxSummaryInterval, "seconds"},
    {"--replay-window", 1, kMaxReplayWindow, "seconds"},
};

const NumberOption* numberOption(const std::string& name) {
  for (const NumberOption& option : kNumberOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

void setNumber(const std::string& name, long number, Options* options) {
  WorkerSettings& settings = options->settings;
  if (name == "--idle-ms") settings.idleMs = number;
  if (name == "--batch") settings.batch = static_cast<unsigned>(number);
  if (name == "--max-document-bytes") settings.maxDocumentBytes = static_cast<std::size_t>(number);
  if (name == "--max-batch-bytes") settings.maxBatchBytes = static_cast<std::size_t>(number);
  if (name == "--max-deliveries") settings.maxDeliveries = static_cast<unsigned>(number);
  if (name == "--summary-interval") options->summaryInterval = number;
  if (name == "--replay-window") settings.replayWindowSeconds = number;
}

// Returns -1 when the option is good, else the exit status.
int applyValue(const std::string& name, const std::string& value, Options* options) {
  if (std::string* text = textOption(name, options)) {
    if (value.empty()) return usageError(name + " needs a value");
    *text = value;
    return -1;
  }
  const NumberOption* option = numberOption(name);
  if (option == nullptr) return usageError("unknown option " + name);
  long number = 0;
  if (!parseNumber(value, option->low, option->high, &number)) {
    return usageError(name + " needs a number of " + option->unit + " from " +
                      std::to_string(option->low) + " to " + std::to_string(option->high));
  }
  setNumber(name, number, options);
  return -1;
}

bool takesValue(const std::string& name) {
  Options probe;
  return textOption(name, &probe) != nullptr || numberOption(name) != nullptr;
}

// Returns -1 when the options go together, else the exit status.
int checkOptions(const Options& options) {
  const StreamNames& streams = options.settings.streams;
  if (streams.input == streams.output || streams.input == streams.deadLetter ||
      streams.output == streams.deadLetter) {
    return usageError("--input, --output and --dead-letter must name three different streams");
  }
  if (options.attestation.given && !options.settings.assess) {
    return usageError("the attestation options need --assess");
  }
  if (!options.user.empty() && options.passwordFile.empty()) {
    return usageError("--user needs --password-file");
  }
  std::string error;
  if (!checkRedisAddress(options.redis, &error)) return usageError(error);
  if (!options.metrics.empty() && !MetricsServer::checkAddress(options.metrics, &error)) {
    return usageError(error);
  }
  return -1;
}

enum class SharedOption { kNotShared, kTaken, kBad };

// The key ring and attestation options, which their own modules parse.
SharedOption takeSharedOption(int argc, char** argv, int* i, Options* options, std::string* error) {
  const std::string arg = argv[*i];
  const KeyOptionParse keyOption = takeKeyRingOption(argc, argv, i, &options->keys);
  if (keyOption == KeyOptionParse::kMissingValue) {
    *error = arg.substr(0, arg.find('=')) + " needs a value";
    return SharedOption::kBad;
  }
  if (keyOption == KeyOptionParse::kTaken) return SharedOption::kTaken;
  switch (takeAttestationOption(argc, argv, i, false, &options->attestation, error)) {
    case AttestationOptionParse::kTaken:
      return SharedOption::kTaken;
    case AttestationOptionParse::kBad:
      return SharedOption::kBad;
    case AttestationOptionParse::kNotAttestationOption:
      break;
  }
  return SharedOption::kNotShared;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    }
    std::string sharedError;
    const SharedOption shared = takeSharedOption(argc, argv, &i, options, &sharedError);
    if (shared == SharedOption::kBad) return usageError(sharedError);
    if (shared == SharedOption::kTaken) continue;
    if (name.rfind("--", 0) != 0) return usageError("unexpected argument " + name);
    std::string value;
    const std::size_t equals = name.find('=');
    const bool attached = equals != std::string::npos;
    if (attached) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (bool* flag = flagOption(name, options)) {
      if (attached) return usageError(name + " takes no value");
      *flag = true;
      continue;
    }
    if (takesValue(name) && !attached) {
      if (i + 1 == argc) return usageError(name + " needs a value");
      value = argv[++i];
    }
    const int status = applyValue(name, value, options);
    if (status >= 0) return status;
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

bool authenticate(RedisLink* link, const Options& options, std::string* error) {
  if (options.passwordFile.empty()) return true;
  std::ifstream in(options.passwordFile, std::ios::binary);
  std::string password(std::istreambuf_iterator<char>(in), {});
  if (!in.eof() && !in) {
    *error = "cannot read " + options.passwordFile;
    return false;
  }
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  Command auth = {"AUTH"};
  if (!options.user.empty()) auth.push_back(options.user);
  auth.push_back(password);
  const bool ok = link->command(auth, error) != nullptr;
  std::fill(password.begin(), password.end(), '\0');
  return ok;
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
  // A lost connection is then an error from write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "quillmar-open-worker: %s\n", message.c_str());
  return status;
}

// Between batches and while idle: serves the metrics clients, and prints the
// summary line when asked by SIGUSR1 or when the interval is up.
class IdleTasks {
 public:
  IdleTasks(const Options& options, const WorkerCounts& counts, MetricsServer* server)
      : consumer_(options.settings.streams.consumer),
        counts_(counts),
        server_(server),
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
      summaryRequested = 0;
      std::fprintf(stderr, "%s\n", summaryLine(consumer_, counts_).c_str());
    }
  }

 private:
  const std::string& consumer_;
  const WorkerCounts& counts_;
  MetricsServer* server_;
  std::chrono::seconds interval_;
  std::chrono::steady_clock::time_point nextSummary_;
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
#else
void holdKeyLoading() {}
#endif

int run(int argc, char** argv) {
  installSignals();
  Options options;
  const int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;
  if (options.settings.streams.consumer.empty()) {
    options.settings.streams.consumer = defaultConsumer();
  }
  holdKeyLoading();
  const KeyRingLoad ring =
      loadKeyRing(options.keys, workerOpenLimits(options.settings), "quillmar-open-worker");
  if (ring.usage) return usageError(ring.error);
  if (!ring.opener) return fail(ring.error, 2);
  if (stopRequested != 0) return 0;  // stopped before it started
  std::string error;
  const auto attestation = loadAttestationPolicy(options.attestation, &error);
  if (!attestation && options.attestation.given) return fail(error, 2);
  options.settings.attestation = attestation.get();

  std::unique_ptr<MetricsServer> server;
  if (!options.metrics.empty()) {
    server = MetricsServer::listen(options.metrics, &error);
    if (!server) return fail(error, 1);
  }
  const auto link = RedisLink::connect(options.redis, kReplyTimeoutMs, &error);
  if (!link || !authenticate(link.get(), options, &error)) return fail(error, 1);
  WorkerCounts counts;
  IdleTasks idle(options, counts, server.get());
  const bool ok =
      runWorker(link.get(), *ring.opener, options.settings, &stopRequested, &counts, &error, idle);
  std::fprintf(stderr, "%s\n", summaryLine(options.settings.streams.consumer, counts).c_str());
  return ok ? 0 : fail(error, 1);
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
