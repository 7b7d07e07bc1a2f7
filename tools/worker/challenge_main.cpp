// quillmar-challenge: issues key attestation challenges for the apps, each
// kept in Redis until quillmar-open-worker takes it with the document that
// answers it, or its time to live ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/assess/challenge.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {
namespace {

constexpr const char* kUsage =
    "usage: quillmar-challenge [--redis ADDRESS] [--input STREAM] [--ttl SECONDS] [--count N]\n"
    "         [--user NAME --password-file FILE]";
constexpr long kMaxTtl = 86400;
constexpr long kMaxCount = 10000;
constexpr int kReplyTimeoutMs = 10000;

struct Options {
  std::string redis = "127.0.0.1:6379";
  StreamNames streams;
  long ttl = 300;
  long count = 1;
  std::string user;
  std::string passwordFile;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmar-challenge: %s\n%s\n", message.c_str(), kUsage);
  return 2;
}

bool parseNumber(const std::string& text, long high, long* number) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *number = std::strtol(text.c_str(), nullptr, 10);
  return *number >= 1 && *number <= high;
}

// Returns -1 when the option is good, else the exit status.
int applyOption(const std::string& name, const std::string& value, Options* options) {
  if (value.empty()) return usageError(name + " needs a value");
  std::string* text = name == "--redis"           ? &options->redis
                      : name == "--input"         ? &options->streams.input
                      : name == "--user"          ? &options->user
                      : name == "--password-file" ? &options->passwordFile
                                                  : nullptr;
  if (text != nullptr) {
    *text = value;
  } else if (name == "--ttl") {
    if (!parseNumber(value, kMaxTtl, &options->ttl)) {
      return usageError("--ttl needs a number of seconds from 1 to " + std::to_string(kMaxTtl));
    }
  } else if (name == "--count") {
    if (!parseNumber(value, kMaxCount, &options->count)) {
      return usageError("--count needs a number from 1 to " + std::to_string(kMaxCount));
    }
  } else {
    return usageError("unknown option " + name);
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
    if (name.rfind("--", 0) != 0) return usageError("unexpected argument " + name);
    std::string value;
    const std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    const int status = applyOption(name, value, options);
    if (status >= 0) return status;
  }
  if (!options->user.empty() && options->passwordFile.empty()) {
    return usageError("--user needs --password-file");
  }
  std::string error;
  return checkRedisAddress(options->redis, &error) ? -1 : usageError(error);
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

int fail(const std::string& message) {
  std::fprintf(stderr, "quillmar-challenge: %s\n", message.c_str());
  return 1;
}

int run(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;
  std::string error;
  const auto link = RedisLink::connect(options.redis, kReplyTimeoutMs, &error);
  if (!link || !authenticate(link.get(), options, &error)) return fail(error);
  const std::string ttl = std::to_string(options.ttl);
  for (long n = 0; n < options.count; ++n) {
    Challenge challenge;
    if (!newChallenge(&challenge)) return fail("the secure random generator failed");
    const std::string key = challengeKey(options.streams, challenge.hex);
    // NX: 32 random bytes do not repeat, but a key that exists is never reset.
    const Reply reply = link->command({"SET", key, "1", "EX", ttl, "NX"}, &error);
    if (!reply) return fail(error);
    if (reply->type != REDIS_REPLY_STATUS) return fail("the challenge key " + key + " exists");
    // Printed only once kept: a challenge the server does not know is useless.
    std::printf("%s\n", challenge.base64url.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write the output");
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
