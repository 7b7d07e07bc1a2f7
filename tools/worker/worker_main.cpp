// quillmar-open-worker: opens sealed payloads from a Redis stream as one
// consumer of a group, until SIGTERM or SIGINT.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tools/opener/key_ring_options.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {
namespace {

constexpr const char* kUsage =
    "usage: quillmar-open-worker ((--key FILE --iv-file FILE)... | --keys DIR | --dev)\n"
    "         [--redis ADDRESS] [--input STREAM] [--output STREAM] [--dead-letter STREAM]\n"
    "         [--group NAME] [--consumer NAME] [--idle-ms MS] [--batch N] [--base64]\n"
    "         [--user NAME] [--password-file FILE]";
constexpr unsigned kMaxBatch = 10000;
constexpr long kMaxIdleMs = 24L * 3600 * 1000;
constexpr int kReplyTimeoutMs = 60000;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/) { stopRequested = 1; }

struct Options {
  KeyRingOptions keys;
  WorkerSettings settings;
  std::string redis = "127.0.0.1:6379";
  std::string user;
  std::string passwordFile;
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
  return nullptr;
}

// Returns -1 when the option is good, else the exit status.
int applyValue(const std::string& name, const std::string& value, Options* options) {
  if (std::string* text = textOption(name, options)) {
    if (value.empty()) return usageError(name + " needs a value");
    *text = value;
    return -1;
  }
  long number = 0;
  if (name == "--idle-ms") {
    if (!parseNumber(value, 1, kMaxIdleMs, &number)) {
      return usageError("--idle-ms needs a number of milliseconds from 1 to " +
                        std::to_string(kMaxIdleMs));
    }
    options->settings.idleMs = number;
    return -1;
  }
  if (name == "--batch") {
    if (!parseNumber(value, 1, kMaxBatch, &number)) {
      return usageError("--batch needs a number of entries from 1 to " + std::to_string(kMaxBatch));
    }
    options->settings.batch = static_cast<unsigned>(number);
    return -1;
  }
  return usageError("unknown option " + name);
}

bool takesValue(const std::string& name) {
  Options probe;
  return textOption(name, &probe) != nullptr || name == "--idle-ms" || name == "--batch";
}

// Returns -1 when the options go together, else the exit status.
int checkOptions(const Options& options) {
  const StreamNames& streams = options.settings.streams;
  if (streams.input == streams.output || streams.input == streams.deadLetter ||
      streams.output == streams.deadLetter) {
    return usageError("--input, --output and --dead-letter must name three different streams");
  }
  if (!options.user.empty() && options.passwordFile.empty()) {
    return usageError("--user needs --password-file");
  }
  return -1;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    }
    const KeyOptionParse keyOption = takeKeyRingOption(argc, argv, &i, &options->keys);
    if (keyOption == KeyOptionParse::kMissingValue) {
      return usageError(name.substr(0, name.find('=')) + " needs a value");
    }
    if (keyOption == KeyOptionParse::kTaken) continue;
    if (name.rfind("--", 0) != 0) return usageError("unexpected argument " + name);
    std::string value;
    const std::size_t equals = name.find('=');
    const bool attached = equals != std::string::npos;
    if (attached) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--base64") {
      if (attached) return usageError("--base64 takes no value");
      options->settings.base64 = true;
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

void installSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A lost connection is then an error from write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "quillmar-open-worker: %s\n", message.c_str());
  return status;
}

int run(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;
  if (options.settings.streams.consumer.empty()) {
    options.settings.streams.consumer = defaultConsumer();
  }
  const KeyRingLoad ring = loadKeyRing(options.keys, OpenLimits(), "quillmar-open-worker");
  if (ring.usage) return usageError(ring.error);
  if (!ring.opener) return fail(ring.error, 2);
  std::string error;

  installSignals();
  const auto link =
      RedisLink::connect(options.redis, options.settings.blockMs + kReplyTimeoutMs, &error);
  if (!link || !authenticate(link.get(), options, &error)) return fail(error, 1);
  WorkerCounts counts;
  const bool ok =
      runWorker(link.get(), *ring.opener, options.settings, &stopRequested, &counts, &error);
  std::fprintf(stderr,
               "quillmar-open-worker: %s: %llu opened, %llu rejected, %llu claimed, %llu batches "
               "read again\n",
               options.settings.streams.consumer.c_str(), counts.opened, counts.rejected,
               counts.claimed, counts.retried);
  return ok ? 0 : fail(error, 1);
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
