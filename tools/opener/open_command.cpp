// quillmar-open: turns sealed payloads back into their documents.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/assess/assessment.h"
#include "tools/assess/attestation_options.h"
#include "tools/assess/replay_memory.h"
#include "tools/opener/base64.h"
#include "tools/opener/json_check.h"
#include "tools/opener/key_ring_options.h"
#include "tools/opener/line_reader.h"
#include "tools/opener/open_stats.h"
#include "tools/opener/ordered_pipeline.h"
#include "tools/opener/payload_opener.h"

namespace quillmar {
namespace {

const std::string kUsage =
    std::string(
        "usage: quillmar-open ((--key FILE --iv-file FILE)... | --keys DIR | --dev) "
        "[--base64] [--jsonl] [-j N] [--max-document-bytes N] [--stats[=json]]\n"
        "         [--assess ") +
    kAttestationUsage + " [--challenge HEX] [--fail-on SIGNALS [--fail-on-suspected]]] [FILE...]";
constexpr unsigned kMaxJobs = 256;
// The same default and range as quillmar-open-worker's.
constexpr std::size_t kDefaultMaxDocumentBytes = std::size_t{4} << 20;
constexpr std::size_t kMinDocumentBytes = 1024;
constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;
// Payloads read and not yet opened, and documents opened and waiting for
// their turn to be printed, are each held up to this many bytes.
constexpr std::size_t kHeldBytes = std::size_t{64} << 20;

enum class StatsForm { kNone, kText, kJson };

struct Options {
  KeyRingOptions keys;
  StatsForm stats = StatsForm::kNone;
  bool base64 = false;
  bool jsonl = false;
  bool assess = false;  // each document with its assessment
  AttestationOptions attestation;
  const AttestationPolicy* attestationPolicy = nullptr;  // loaded from attestation
  // With --assess: exit 3 when a document has one of these signals
  // detected (or suspected too).
  std::optional<SignalSet> failOn;
  bool failOnSuspected = false;
  unsigned jobs = 1;
  std::size_t maxDocumentBytes = kDefaultMaxDocumentBytes;
  std::vector<std::string> files;  // "-" is standard input
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmar-open: %s\n%s\n", message.c_str(), kUsage.c_str());
  return 2;
}

bool parseMaxDocumentBytes(const std::string& text, std::size_t* bytes) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n < kMinDocumentBytes || n > kMaxDocumentBytes) return false;
  *bytes = static_cast<std::size_t>(n);
  return true;
}

// A payload cannot be larger than its document's gzip stream (which deflate
// keeps within 1/8192 of the text), the AES padding and the RSA block.
OpenLimits openLimits(const Options& options) {
  constexpr std::size_t kWrapping = 4096;
  OpenLimits limits;
  limits.maxOutputBytes = options.maxDocumentBytes;
  limits.maxInputBytes = options.maxDocumentBytes + options.maxDocumentBytes / 8192 + kWrapping;
  return limits;
}

bool parseJobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  if (n < 1 || n > kMaxJobs) return false;
  *jobs = static_cast<unsigned>(n);
  return true;
}

// An option as given, and its value once split off or taken from the next
// argument.
struct OptionArg {
  std::string name;
  std::string value;
};

bool isFileArgument(const std::string& arg) { return arg == "-" || arg.empty() || arg[0] != '-'; }

// Sets the flag named arg; false when arg is not a flag.
bool applyFlag(const std::string& arg, Options* options) {
  if (arg == "--base64") {
    options->base64 = true;
  } else if (arg == "--jsonl") {
    options->jsonl = true;
  } else if (arg == "--stats") {
    options->stats = StatsForm::kText;
  } else if (arg == "--assess") {
    options->assess = true;
  } else if (arg == "--fail-on-suspected") {
    options->failOnSuspected = true;
  } else {
    return false;
  }
  return true;
}

// Splits "-jN" and "--name=VALUE"; -j and --max-document-bytes alone take the next argument.
// False when there is no next argument.
bool takeValue(int argc, char** argv, int* i, OptionArg* option) {
  std::string& arg = option->name;
  const bool attached = arg.size() > 2 && arg[0] == '-' && arg[1] == 'j';
  const std::size_t equals = arg.find('=');
  if (attached) {
    option->value = arg.substr(2);
    arg = "-j";
  } else if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
    option->value = arg.substr(equals + 1);
    arg.resize(equals);
  } else if (arg == "-j" || arg == "--max-document-bytes" || arg == "--fail-on") {
    if (*i + 1 == argc) return false;
    option->value = argv[++*i];
  }
  return true;
}

// Returns -1 when the option and its value are good, else the exit status.
int applyValueOption(const OptionArg& option, Options* options) {
  const std::string& arg = option.name;
  if (arg == "-j") {
    if (!parseJobs(option.value, &options->jobs)) {
      return usageError("-j needs a number of threads from 1 to " + std::to_string(kMaxJobs));
    }
  } else if (arg == "--max-document-bytes") {
    if (!parseMaxDocumentBytes(option.value, &options->maxDocumentBytes)) {
      return usageError("--max-document-bytes needs a number of bytes from " +
                        std::to_string(kMinDocumentBytes) + " to " +
                        std::to_string(kMaxDocumentBytes));
    }
  } else if (arg == "--stats") {
    if (option.value != "json" && option.value != "text") {
      return usageError("--stats takes =json or =text, not =" + option.value);
    }
    options->stats = option.value == "json" ? StatsForm::kJson : StatsForm::kText;
  } else if (arg == "--fail-on") {
    options->failOn = parseSignalNames(option.value);
    if (!options->failOn) {
      return usageError("--fail-on takes signal names, comma-separated, or all: " +
                        signalNameList());
    }
  } else {
    return usageError("unknown option " + arg);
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
  switch (takeAttestationOption(argc, argv, i, true, &options->attestation, error)) {
    case AttestationOptionParse::kTaken:
      return SharedOption::kTaken;
    case AttestationOptionParse::kBad:
      return SharedOption::kBad;
    case AttestationOptionParse::kNotAttestationOption:
      break;
  }
  return SharedOption::kNotShared;
}

// Returns -1 when --fail-on and --fail-on-suspected go with the other
// options, else the exit status.
int failOnMisuse(const Options& options) {
  if ((options.failOn || options.failOnSuspected) && !options.assess) {
    return usageError("--fail-on needs --assess");
  }
  if (options.failOnSuspected && !options.failOn) {
    return usageError("--fail-on-suspected needs --fail-on");
  }
  return -1;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyFiles || isFileArgument(arg)) {
      options->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage.c_str());
      return 0;
    }
    if (applyFlag(arg, options)) continue;
    std::string sharedError;
    const SharedOption shared = takeSharedOption(argc, argv, &i, options, &sharedError);
    if (shared == SharedOption::kBad) return usageError(sharedError);
    if (shared == SharedOption::kTaken) continue;
    OptionArg option{arg, {}};
    if (!takeValue(argc, argv, &i, &option)) return usageError(arg + " needs a value");
    const int status = applyValueOption(option, options);
    if (status >= 0) return status;
  }
  const int misuse = failOnMisuse(*options);
  if (misuse >= 0) return misuse;
  if (options->files.empty()) options->files.push_back("-");
  if (options->attestation.given && !options->assess) {
    return usageError("the attestation options need --assess");
  }
  return -1;
}

std::string displayName(const std::string& file) { return file == "-" ? "stdin" : file; }

class InputFile {
 public:
  explicit InputFile(const std::string& file) {
    if (file == "-") {
      fd_ = STDIN_FILENO;
      return;
    }
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    owned_ = fd_ >= 0;
    if (fd_ < 0) error_ = std::strerror(errno);
  }
  ~InputFile() {
    if (owned_) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string error_;
};

// One payload to open and what came of it.
struct Item {
  std::string name;  // for messages: "FILE" or "FILE:LINE"
  std::string file;
  std::size_t line = 0;
  std::string input;
  std::string readError;  // set when the input could not be read
  bool oversized = false;
  bool record = true;          // gives an output record (a whole unreadable --jsonl file does not)
  std::size_t inputBytes = 0;  // as read, for --stats
  OpenResult result;
  // For --jsonl and --assess, whether the document can be printed in a
  // record; when it cannot, result.text is dropped and it fails as a bad
  // document.
  DocumentCheck document = DocumentCheck::kGood;
  // With --assess, for an opened document: its assessment, and the digest
  // of the sealed bytes by which a replay is known.
  std::optional<Assessment> assessment;
  PayloadDigest digest{};
};

// What an item holds while it waits, for the pipeline's budget.
std::size_t heldBytes(const Item& item) {
  return sizeof(Item) + item.name.size() + item.file.size() + item.input.size() +
         item.readError.size() + item.result.text.size();
}

// The same sealed bytes whatever their Base64 form.
PayloadDigest sealedDigest(const Options& options, const std::string& input) {
  std::string bytes;
  if ((options.jsonl || options.base64) && decodeBase64(input, &bytes)) return payloadDigest(bytes);
  return payloadDigest(input);
}

void openItem(const PayloadOpener& opener, const Options& options, Item* item) {
  if (!item->readError.empty()) return;
  if (item->oversized) {
    item->result.failure = OpenFailure::kTooLarge;
  } else if (options.jsonl || options.base64) {
    item->result = opener.openBase64(item->input);
  } else {
    item->result = opener.open(item->input);
  }
  if (options.assess && item->result.ok()) item->digest = sealedDigest(options, item->input);
  std::string().swap(item->input);
  // A document printed in a record of its own must be one JSON object.
  if ((options.jsonl || options.assess) && item->result.ok()) {
    item->document = checkDocument(item->result.text);
    if (item->document != DocumentCheck::kGood) std::string().swap(item->result.text);
  }
  if (options.assess && item->result.ok() && item->document == DocumentCheck::kGood) {
    AssessOptions assessOptions;
    assessOptions.attestation = options.attestationPolicy;
    item->assessment = assess(item->result.text, assessOptions);
  }
}

// Returns false for a payload that did not open, after saying why on stderr.
bool reportFailure(const Item& item) {
  if (!item.readError.empty()) {
    std::fprintf(stderr, "quillmar-open: %s: cannot read: %s\n", item.name.c_str(),
                 item.readError.c_str());
    return false;
  }
  if (item.document != DocumentCheck::kGood) {
    std::fprintf(stderr, "quillmar-open: %s: %s (%s)\n", item.name.c_str(), kOpenFailedMessage,
                 documentCheckName(item.document));
    return false;
  }
  if (item.result.ok()) return true;
  std::fprintf(stderr, "quillmar-open: %s: %s (%s)\n", item.name.c_str(), kOpenFailedMessage,
               failureName(item.result.failure));
  return false;
}

void printJsonlRecord(Item* item, bool named) {
  if (item->result.ok() && item->document == DocumentCheck::kGood) {
    std::string& text = item->result.text;
    // One document a line. A line break can only be whitespace between JSON
    // tokens (inside a JSON string it is escaped), so a space keeps the meaning.
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (item->assessment) text = documentWithAssessment(text, *item->assessment);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return;
  }
  std::string record = "{";
  if (named) record += "\"file\":\"" + jsonEscaped(item->file) + "\",";
  record +=
      "\"line\":" + std::to_string(item->line) + ",\"error\":\"" + kOpenFailedMessage + "\"}\n";
  std::fwrite(record.data(), 1, record.size(), stdout);
}

// Opens the payloads on the threads of -j and prints each one's output, in
// input order: counts it, says on stderr why it did not open, writes its
// document or record.
class OpenRun {
 public:
  OpenRun(const PayloadOpener& opener, const Options& options)
      : options_(options),
        stats_(opener),
        pipeline_(
            options.jobs, kHeldBytes,
            [&opener, &options](Item& item) { openItem(opener, options, &item); },
            [this](Item& item) { emit(&item); }, heldBytes) {}

  void add(Item item) { pipeline_.add(std::move(item)); }
  // Waits for every payload added; true when all of them opened.
  bool finish() {
    pipeline_.close();
    return allOpened_;
  }
  // Whether a document's assessment matched --fail-on.
  bool failed() const { return failed_; }
  const OpenStats& stats() const { return stats_; }

 private:
  void emit(Item* item) {
    if (!item->readError.empty()) {
      stats_.addUnreadable();
    } else if (item->document != DocumentCheck::kGood) {
      stats_.addBadDocument(item->inputBytes);
    } else {
      stats_.add(item->result, item->inputBytes);
    }
    allOpened_ &= reportFailure(*item);
    if (!item->record) return;
    // In input order, so the first sight of a payload is the one not replayed.
    if (item->assessment) {
      const std::string where = seen_.firstSeen(item->digest, item->name);
      if (!where.empty()) {
        markReplayed(&*item->assessment, replayEvidence(where));
      }
      failed_ = failed_ ||
                (options_.failOn &&
                 assessmentMatches(*item->assessment, *options_.failOn, options_.failOnSuspected));
    }
    if (options_.jsonl) {
      printJsonlRecord(item, options_.files.size() > 1 || options_.files[0] != "-");
    } else if (item->result.ok() && item->readError.empty()) {
      if (item->assessment) {
        item->result.text = documentWithAssessment(item->result.text, *item->assessment);
      }
      std::fwrite(item->result.text.data(), 1, item->result.text.size(), stdout);
      std::fputc('\n', stdout);
    }
  }

  const Options& options_;
  OpenStats stats_;
  bool allOpened_ = true;
  bool failed_ = false;
  SeenPayloads seen_;               // the run's payloads, with --assess
  OrderedPipeline<Item> pipeline_;  // last: its threads use the members above
};

void readWhole(int fd, std::size_t limit, Item* item) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      item->readError = std::strerror(errno);
      return;
    }
    item->inputBytes += static_cast<std::size_t>(n);
    if (item->oversized) continue;
    item->input.append(chunk, static_cast<std::size_t>(n));
    if (item->input.size() > limit) {
      item->oversized = true;
      std::string().swap(item->input);
    }
  }
}

std::size_t inputLimit(const PayloadOpener& opener, bool base64) {
  const std::size_t raw = opener.limits().maxInputBytes;
  // Matches openBase64's allowance for Base64 text with line breaks.
  return base64 ? 2 * raw + 1 : raw;
}

// Each file is one payload.
void openFiles(const PayloadOpener& opener, const Options& options, OpenRun* run) {
  for (const std::string& file : options.files) {
    Item item;
    item.name = displayName(file);
    InputFile input(file);
    if (input.fd() < 0) {
      item.readError = input.error();
    } else {
      readWhole(input.fd(), inputLimit(opener, options.base64), &item);
    }
    run->add(std::move(item));
  }
}

// Each line of each file is one Base64 payload.
void openLines(const PayloadOpener& opener, const Options& options, OpenRun* run) {
  for (const std::string& file : options.files) {
    Item unreadable;
    unreadable.name = displayName(file);
    unreadable.record = false;
    InputFile input(file);
    if (input.fd() < 0) {
      unreadable.readError = input.error();
      run->add(std::move(unreadable));
      continue;
    }
    LineReader reader(input.fd(), inputLimit(opener, true));
    Item item;
    bool overlong = false;
    for (std::size_t line = 1; reader.next(&item.input, &overlong); ++line) {
      item.line = line;
      item.file = displayName(file);
      item.name = item.file + ":" + std::to_string(line);
      item.oversized = overlong;
      item.inputBytes = reader.lineBytes();
      run->add(std::move(item));
      item = Item();
    }
    if (!reader.error().empty()) {
      unreadable.readError = reader.error();
      run->add(std::move(unreadable));
    }
  }
}

int run(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, &options);
  if (status >= 0) return status;

  const KeyRingLoad ring = loadKeyRing(options.keys, openLimits(options), "quillmar-open");
  if (ring.usage) return usageError(ring.error);
  if (!ring.opener) {
    std::fprintf(stderr, "quillmar-open: %s\n", ring.error.c_str());
    return 2;
  }
  std::string attestationError;
  const auto attestationPolicy = loadAttestationPolicy(options.attestation, &attestationError);
  if (!attestationPolicy && options.attestation.given) {
    std::fprintf(stderr, "quillmar-open: %s\n", attestationError.c_str());
    return 2;
  }
  options.attestationPolicy = attestationPolicy.get();
  const auto& opener = ring.opener;
  const auto start = std::chrono::steady_clock::now();
  OpenRun openRun(*opener, options);
  if (options.jsonl) {
    openLines(*opener, options, &openRun);
  } else {
    openFiles(*opener, options, &openRun);
  }
  bool allOpened = openRun.finish();
  const OpenStats& stats = openRun.stats();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "quillmar-open: cannot write the output: %s\n", std::strerror(errno));
    allOpened = false;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.stats == StatsForm::kText) {
    std::fputs(stats.text("quillmar-open: ", seconds).c_str(), stderr);
  } else if (options.stats == StatsForm::kJson) {
    std::fputs(stats.json(seconds).c_str(), stderr);
  }
  if (!allOpened) return 1;
  return openRun.failed() ? 3 : 0;
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
