// quillmar-assess: assesses opened documents, one JSON assessment a line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/assess/assessment.h"
#include "tools/assess/attestation_options.h"

namespace {

const std::string kUsage = std::string("usage: quillmar-assess [--jsonl]\n         ") +
                           quillmar::kAttestationUsage +
                           "\n         [--challenge HEX] [--fail-on SIGNALS [--fail-on-suspected]] "
                           "[FILE...]";

struct Options {
  bool jsonl = false;
  quillmar::AttestationOptions attestation;
  // Exit 3 when a document has one of these signals detected (or suspected
  // too).
  std::optional<quillmar::SignalSet> failOn;
  bool failOnSuspected = false;
  std::vector<std::string> files;  // "-" is standard input
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmar-assess: %s\n%s\n", message.c_str(), kUsage.c_str());
  return 2;
}

// --fail-on LIST or --fail-on=LIST at argv[*i]; returns -1 when good, else
// the exit status.
int takeFailOn(int argc, char** argv, int* i, Options* options) {
  const std::string arg = argv[*i];
  std::string list;
  if (arg != "--fail-on") {
    list = arg.substr(std::strlen("--fail-on="));
  } else if (*i + 1 < argc) {
    list = argv[++*i];
  } else {
    return usageError("--fail-on needs a value");
  }
  options->failOn = quillmar::parseSignalNames(list);
  if (!options->failOn) {
    return usageError("--fail-on takes signal names, comma-separated, or all: " +
                      quillmar::signalNameList());
  }
  return -1;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      options->files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--jsonl") {
      options->jsonl = true;
    } else if (arg == "--fail-on-suspected") {
      options->failOnSuspected = true;
    } else if (arg == "--fail-on" || arg.rfind("--fail-on=", 0) == 0) {
      const int status = takeFailOn(argc, argv, &i, options);
      if (status >= 0) return status;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage.c_str());
      return 0;
    } else {
      std::string error = "unknown option " + arg;
      const auto taken =
          quillmar::takeAttestationOption(argc, argv, &i, true, &options->attestation, &error);
      if (taken == quillmar::AttestationOptionParse::kTaken) continue;
      return usageError(error);
    }
  }
  if (options->failOnSuspected && !options->failOn) {
    return usageError("--fail-on-suspected needs --fail-on");
  }
  if (options->files.empty()) options->files.push_back("-");
  return -1;
}

bool readAll(const std::string& file, std::string* text, std::string* error) {
  const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  char chunk[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
      break;
    }
    text->append(chunk, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return ok;
}

// Prints the document's assessment; true when it matches --fail-on.
bool printAssessment(std::string_view document, const quillmar::AssessOptions& assessOptions,
                     const Options& options) {
  const quillmar::Assessment assessment = quillmar::assess(document, assessOptions);
  const std::string line = quillmar::assessmentJson(assessment);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return options.failOn &&
         quillmar::assessmentMatches(assessment, *options.failOn, options.failOnSuspected);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;
  std::string error;
  const auto policy = quillmar::loadAttestationPolicy(options.attestation, &error);
  if (!policy && options.attestation.given) {
    std::fprintf(stderr, "quillmar-assess: %s\n", error.c_str());
    return 2;
  }
  quillmar::AssessOptions assessOptions;
  assessOptions.attestation = policy.get();
  bool allRead = true;
  bool failed = false;
  for (const std::string& file : options.files) {
    std::string text;
    if (!readAll(file, &text, &error)) {
      std::fprintf(stderr, "quillmar-assess: %s: cannot read: %s\n",
                   file == "-" ? "stdin" : file.c_str(), error.c_str());
      allRead = false;
      continue;
    }
    if (!options.jsonl) {
      failed = printAssessment(text, assessOptions, options) || failed;
      continue;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      failed = printAssessment(rest.substr(0, end), assessOptions, options) || failed;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (std::fflush(stdout) != 0) allRead = false;
  if (!allRead) return 1;
  return failed ? 3 : 0;
}
