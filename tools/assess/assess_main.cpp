// quillmar-assess: assesses opened documents, one JSON assessment a line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/assess/assessment.h"
#include "tools/assess/attestation_options.h"
#include "tools/assess/fail_on_options.h"
#include "tools/cli/command_line.h"

namespace {

struct Options {
  bool jsonl = false;
  quillmar::AttestationOptions attestation;
  quillmar::FailOnOptions failOn;
  std::vector<std::string> files;  // "-" is standard input
};

const quillmar::ToolInfo kTool{
    "quillmar-assess",
    "assess opened documents: device keys, integrity signals and a verdict",
    "[OPTION]... [FILE...]",
    {"Reads each FILE (standard input when none is given, or for -) as one opened "
     "document, or with --jsonl one document per line, and writes one JSON assessment per "
     "document on a line of its own, in input order.",
     "The guide is in /usr/share/doc/quillmar/receiving.md."},
    {{0, "every input was read and assessed (and none matched --fail-on)"},
     {1, "an input could not be read or the output not written"},
     {2, "misuse"},
     {quillmar::kFailOnStatus, "a document matched --fail-on"}},
    nullptr,
    "FILE...",
    "quillmar-open(1), quillmar-open-worker(1)"};

std::vector<quillmar::OptionRow<Options>> optionRows() {
  std::vector<quillmar::OptionRow<Options>> rows = {
      {{"--jsonl", 0, quillmar::OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "one document per line; one assessment per line"},
       [](Options& o, const quillmar::OptionValue&) { o.jsonl = true; }},
  };
  const auto failOn = quillmar::failOnRows<Options, &Options::failOn>();
  rows.insert(rows.end(), failOn.begin(), failOn.end());
  const auto attestation = quillmar::attestationRows<Options, &Options::attestation>(true);
  rows.insert(rows.end(), attestation.begin(), attestation.end());
  return rows;
}

quillmar::EarlyExit parseOptions(int argc, char** argv, Options* options) {
  const quillmar::EarlyExit exit = quillmar::parseCommandLine(
      kTool, optionRows(), argc, argv, options,
      [](Options& o, const std::string& file) { o.files.push_back(file); });
  if (exit) return exit;
  if (!options->attestation.error.empty()) {
    return quillmar::usageError(kTool, options->attestation.error);
  }
  const std::string failOnError = options->failOn.check();
  if (!failOnError.empty()) return quillmar::usageError(kTool, failOnError);
  if (options->files.empty()) options->files.push_back("-");
  return std::nullopt;
}

quillmar::Result<std::string> readAll(const std::string& file) {
  const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return quillmar::fail(std::strerror(errno));
  std::string text;
  char chunk[1 << 16];
  int readErrno = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErrno = errno;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (readErrno != 0) return quillmar::fail(std::strerror(readErrno));
  return text;
}

// Prints the document's assessment; true when it matches --fail-on.
bool printAssessment(std::string_view document, const quillmar::AssessOptions& assessOptions,
                     const Options& options) {
  const quillmar::Assessment assessment = quillmar::assess(document, assessOptions);
  const std::string line = quillmar::assessmentJson(assessment);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return options.failOn.matches(assessment);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const quillmar::EarlyExit exit = parseOptions(argc, argv, &options)) return *exit;
  const auto policy = quillmar::loadAttestationPolicy(options.attestation);
  if (!policy) {
    std::fprintf(stderr, "quillmar-assess: %s\n", policy.error().c_str());
    return 2;
  }
  quillmar::AssessOptions assessOptions;
  assessOptions.attestation = policy->get();
  bool allRead = true;
  bool failed = false;
  for (const std::string& file : options.files) {
    const quillmar::Result<std::string> read = readAll(file);
    if (!read) {
      std::fprintf(stderr, "quillmar-assess: %s: cannot read: %s\n",
                   file == "-" ? "stdin" : file.c_str(), read.error().c_str());
      allRead = false;
      continue;
    }
    const std::string& text = *read;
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
  return failed ? quillmar::kFailOnStatus : 0;
}
