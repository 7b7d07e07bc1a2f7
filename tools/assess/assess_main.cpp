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

namespace {

const std::string kUsage = std::string("usage: quillmar-assess [--jsonl]\n         ") +
                           quillmar::kAttestationUsage + "\n         [--challenge HEX] [FILE...]";

struct Options {
  bool jsonl = false;
  quillmar::AttestationOptions attestation;
  std::vector<std::string> files;  // "-" is standard input
};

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
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage.c_str());
      return 0;
    } else {
      std::string error = "unknown option " + arg;
      const auto taken =
          quillmar::takeAttestationOption(argc, argv, &i, true, &options->attestation, &error);
      if (taken == quillmar::AttestationOptionParse::kTaken) continue;
      std::fprintf(stderr, "quillmar-assess: %s\n%s\n", error.c_str(), kUsage.c_str());
      return 2;
    }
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

void printAssessment(std::string_view document, const quillmar::AssessOptions& assessOptions) {
  const std::string line = quillmar::assessDocument(document, assessOptions);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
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
  for (const std::string& file : options.files) {
    std::string text;
    if (!readAll(file, &text, &error)) {
      std::fprintf(stderr, "quillmar-assess: %s: cannot read: %s\n",
                   file == "-" ? "stdin" : file.c_str(), error.c_str());
      allRead = false;
      continue;
    }
    if (!options.jsonl) {
      printAssessment(text, assessOptions);
      continue;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      printAssessment(rest.substr(0, end), assessOptions);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (std::fflush(stdout) != 0) allRead = false;
  return allRead ? 0 : 1;
}
