// quillmar-challenge: issues key attestation challenges for the apps, each
// kept in Redis until quillmar-open-worker takes it with the document that
// answers it, or its time to live ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/assess/challenge.h"
#include "tools/cli/command_line.h"
#include "tools/worker/redis_link.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {
namespace {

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

const ToolInfo kTool{
    "quillmar-challenge",
    "issue key attestation challenges that quillmar-open-worker accepts once",
    "[OPTION]...",
    {"Draws each challenge from the secure random generator, keeps it in Redis beside the "
     "input stream for --ttl seconds, and prints it (Base64, URL-safe) once kept, one a line, "
     "for the app to pass to its key attestation. quillmar-open-worker --assess with the "
     "attestation options takes the challenge with the document that answers it; one not "
     "issued, expired or answered before marks the document replayed.",
     "The guide is in /usr/share/doc/quillmar/receiving.md."},
    {{0, "every challenge was kept and printed"},
     {1, "Redis failed, or the output could not be written"},
     {2, "misuse"}},
    nullptr,
    nullptr,
    "quillmar-open-worker(1)"};

const Options kDefaults;

const std::vector<OptionRow<Options>> kRows = {
    {{"--redis", 0, OptionKind::kText, "ADDRESS", 0, 0, nullptr, "HOST:PORT, unix:PATH or /PATH",
      nullptr, nullptr, false, "127.0.0.1:6379"},
     [](Options& o, const OptionValue& v) { o.redis = v.text; }},
    {{"--input", 0, OptionKind::kText, "STREAM", 0, 0, nullptr,
      "the workers' input stream, beside which the challenges are kept", nullptr, nullptr, false,
      defaultText(kDefaults.streams.input)},
     [](Options& o, const OptionValue& v) { o.streams.input = v.text; }},
    {{"--ttl", 0, OptionKind::kNumber, "SECONDS", 1, kMaxTtl, "seconds",
      "how long a challenge is accepted", nullptr, nullptr, false, defaultText(kDefaults.ttl)},
     [](Options& o, const OptionValue& v) { o.ttl = v.number; }},
    {{"--count", 0, OptionKind::kNumber, "N", 1, kMaxCount, "challenges", "how many to issue",
      nullptr, nullptr, false, defaultText(kDefaults.count)},
     [](Options& o, const OptionValue& v) { o.count = v.number; }},
    {{"--user", 0, OptionKind::kText, "NAME", 0, 0, nullptr,
      "the ACL user to AUTH as (needs --password-file)"},
     [](Options& o, const OptionValue& v) { o.user = v.text; }},
    {{"--password-file", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
      "AUTH with the password in FILE (one line)"},
     [](Options& o, const OptionValue& v) { o.passwordFile = v.text; }},
};

int usageError(const std::string& message) { return quillmar::usageError(kTool, message); }

EarlyExit parseOptions(int argc, char** argv, Options* options) {
  if (const EarlyExit exit = parseCommandLine(kTool, kRows, argc, argv, options)) return exit;
  if (!options->user.empty() && options->passwordFile.empty()) {
    return usageError("--user needs --password-file");
  }
  std::string error;
  if (!checkRedisAddress(options->redis, &error)) return usageError(error);
  return std::nullopt;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quillmar-challenge: %s\n", message.c_str());
  return 1;
}

int run(int argc, char** argv) {
  Options options;
  if (const EarlyExit exit = parseOptions(argc, argv, &options)) return *exit;
  std::string error;
  const auto link = RedisLink::connect(options.redis, kReplyTimeoutMs, &error);
  if (!link || !authenticate(link.get(), options.user, options.passwordFile, &error))
    return fail(error);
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
