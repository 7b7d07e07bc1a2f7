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
#include "tools/assess/fail_on_options.h"
#include "tools/assess/replay_memory.h"
#include "tools/cli/command_line.h"
#include "tools/opener/base64.h"
#include "tools/opener/json_check.h"
#include "tools/opener/key_ring_options.h"
#include "tools/opener/line_reader.h"
#include "tools/opener/open_stats.h"
#include "tools/opener/ordered_pipeline.h"
#include "tools/opener/payload_opener.h"

namespace quillmar {
namespace {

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
  FailOnOptions failOn;                                  // with --assess
  const AttestationPolicy* attestationPolicy = nullptr;  // loaded from attestation
  unsigned jobs = 1;
  std::size_t maxDocumentBytes = kDefaultMaxDocumentBytes;
  std::vector<std::string> files;  // "-" is standard input
};

// Raw payloads from several files: each output is a record that names its
// file, a document or an error, so that outputs line up with the inputs.
bool fileRecords(const Options& options) { return !options.jsonl && options.files.size() > 1; }

// A payload cannot be larger than its document's gzip stream (which deflate
// keeps within 1/8192 of the text), the AES padding and the RSA block.
OpenLimits openLimits(const Options& options) {
  constexpr std::size_t kWrapping = 4096;
  OpenLimits limits;
  limits.maxOutputBytes = options.maxDocumentBytes;
  limits.maxInputBytes = options.maxDocumentBytes + options.maxDocumentBytes / 8192 + kWrapping;
  return limits;
}

const ToolInfo kTool{
    "quillmar-open",
    "open sealed payloads into their documents",
    "((--key FILE --iv-file FILE)... | --keys DIR | --dev) [OPTION]... [FILE...]",
    {"Opens each FILE (standard input when none is given, or for -) as one sealed payload "
     "and writes its document on a line of its own. With --jsonl each line of each FILE is "
     "one Base64 payload and each gives one output line, a document or an error record.",
     "A payload that does not open is named on standard error with the reason; the sender "
     "is only ever told \"cannot open payload\". The failure ids (bad_length, bad_key, ...) "
     "are those of --stats and of the worker's dead letters.",
     "The guide is in /usr/share/doc/quillmar/receiving.md."},
    {{0, "every payload opened (and none matched --fail-on)"},
     {1, "a payload did not open or an input could not be read"},
     {2, "misuse, or a key that did not load"},
     {kFailOnStatus, "with --assess, every payload opened and a document matched --fail-on"}},
    [] { return std::string("opener library ") + quillmarVersion(); },
    "FILE...",
    "quillmar-open-worker(1), quillmar-assess(1), quillmar-keygen(1)"};

std::vector<OptionRow<Options>> optionRows() {
  std::vector<OptionRow<Options>> rows = keyRingRows<Options, &Options::keys>();
  const std::vector<OptionRow<Options>> own = {
      {{"--base64", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "each FILE holds Base64 text (standard or URL-safe), not raw bytes"},
       [](Options& o, const OptionValue&) { o.base64 = true; }},
      {{"--jsonl", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "one Base64 payload per line; one output line per input line"},
       [](Options& o, const OptionValue&) { o.jsonl = true; }},
      {{"--jobs", 'j', OptionKind::kNumber, "N", 1, kMaxJobs, "threads",
        "open on N threads; the output keeps the input order", nullptr, nullptr, false,
        defaultText(Options().jobs)},
       [](Options& o, const OptionValue& v) { o.jobs = static_cast<unsigned>(v.number); }},
      {{"--max-document-bytes", 0, OptionKind::kNumber, "N", kMinDocumentBytes, kMaxDocumentBytes,
        "bytes", "a larger document fails (too_large_output)", nullptr, nullptr, false,
        defaultText(static_cast<long long>(kDefaultMaxDocumentBytes))},
       [](Options& o, const OptionValue& v) {
         o.maxDocumentBytes = static_cast<std::size_t>(v.number);
       }},
      {{"--stats", 0, OptionKind::kChoice, "FORM", 0, 0, nullptr,
        "print counts per failure id and per key pair on standard error at the end", "text|json",
        "text"},
       [](Options& o, const OptionValue& v) {
         o.stats = v.text == "json" ? StatsForm::kJson : StatsForm::kText;
       }},
      {{"--assess", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "write each document with its assessment (device keys, signals, verdict)"},
       [](Options& o, const OptionValue&) { o.assess = true; }},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  const std::vector<OptionRow<Options>> failOn = failOnRows<Options, &Options::failOn>();
  rows.insert(rows.end(), failOn.begin(), failOn.end());
  const std::vector<OptionRow<Options>> attestation =
      attestationRows<Options, &Options::attestation>(true);
  rows.insert(rows.end(), attestation.begin(), attestation.end());
  return rows;
}

EarlyExit parseOptions(int argc, char** argv, Options* options) {
  const EarlyExit exit =
      parseCommandLine(kTool, optionRows(), argc, argv, options,
                       [](Options& o, const std::string& file) { o.files.push_back(file); });
  if (exit) return exit;
  if (options->files.empty()) options->files.push_back("-");
  if (!options->attestation.error.empty()) return usageError(kTool, options->attestation.error);
  if (options->attestation.given && !options->assess) {
    return usageError(kTool, "the attestation options need --assess");
  }
  const std::string failOnError = options->failOn.check();
  if (!failOnError.empty()) return usageError(kTool, failOnError);
  if (options->failOn.signals && !options->assess)
    return usageError(kTool, "--fail-on needs --assess");
  return std::nullopt;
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
  bool base64Hint = false;     // a raw payload that failed looks like Base64 text
  bool record = true;          // gives an output record (a whole unreadable --jsonl file does not)
  std::size_t inputBytes = 0;  // as read, for --stats
  // Empty and good until the item is opened; not opened when it could not be
  // read.
  OpenResult result = OpenedPayload();
  // For --jsonl and --assess, whether the document can be printed in a
  // record; when it cannot, its text is dropped and it fails as a bad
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
         item.readError.size() + (item.result ? item.result->text.size() : 0);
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
    item->result = fail(OpenFailure::kTooLarge);
  } else if (options.jsonl || options.base64) {
    item->result = opener.openBase64(item->input);
  } else {
    item->result = opener.open(item->input);
  }
  if (options.assess && item->result.ok()) item->digest = sealedDigest(options, item->input);
  if (!item->result.ok() && !options.jsonl && !options.base64) {
    item->base64Hint = looksLikeBase64(item->input);
  }
  std::string().swap(item->input);
  // A document printed in a record of its own must be one JSON object.
  if ((options.jsonl || options.assess || fileRecords(options)) && item->result.ok()) {
    item->document = checkDocument(item->result->text);
    if (item->document != DocumentCheck::kGood) std::string().swap(item->result->text);
  }
  if (options.assess && item->result.ok() && item->document == DocumentCheck::kGood) {
    AssessOptions assessOptions;
    assessOptions.attestation = options.attestationPolicy;
    item->assessment = assess(item->result->text, assessOptions);
  }
}

// The failure's id, as --stats counts it; empty for a document.
std::string failureKind(const Item& item) {
  if (!item.readError.empty()) return "unreadable";
  if (item.document != DocumentCheck::kGood) return "bad_document";
  return item.result.ok() ? std::string() : failureId(item.result.error());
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
  std::fprintf(stderr, "quillmar-open: %s: %s (%s)%s\n", item.name.c_str(), kOpenFailedMessage,
               failureName(item.result.error()), item.base64Hint ? kBase64Hint : "");
  return false;
}

// One line: a document as given (line breaks made spaces), or a record.
// A line break can only be whitespace between JSON tokens (inside a JSON
// string it is escaped), so a space keeps the meaning.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A failure's record: {"file":...,"line":...,"error":"cannot open payload","kind":...}.
std::string errorRecord(const Item& item, bool named, bool withLine) {
  std::string record = "{";
  if (named) record += "\"file\":\"" + jsonEscaped(item.file) + "\",";
  if (withLine) record += "\"line\":" + std::to_string(item.line) + ",";
  return record + "\"error\":\"" + kOpenFailedMessage + "\",\"kind\":\"" + failureKind(item) +
         "\"}\n";
}

void printJsonlRecord(Item* item, bool named) {
  if (item->result.ok() && item->document == DocumentCheck::kGood) {
    std::string text = oneLine(std::move(item->result->text));
    if (item->assessment) text = documentWithAssessment(text, *item->assessment);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return;
  }
  const std::string record = errorRecord(*item, named, true);
  std::fwrite(record.data(), 1, record.size(), stdout);
}

// {"file":...,"document":...} (and "assessment" with --assess), or the
// error record.
void printFileRecord(Item* item) {
  std::string record;
  if (item->readError.empty() && item->result.ok() && item->document == DocumentCheck::kGood) {
    const std::string text = oneLine(std::move(item->result->text));
    const std::string body = item->assessment ? documentWithAssessment(text, *item->assessment)
                                              : "{\"document\":" + text + "}";
    record = "{\"file\":\"" + jsonEscaped(item->file) + "\"," + body.substr(1) + "\n";
  } else {
    record = errorRecord(*item, true, false);
  }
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
      failed_ = failed_ || options_.failOn.matches(*item->assessment);
    }
    if (options_.jsonl) {
      printJsonlRecord(item, options_.files.size() > 1 || options_.files[0] != "-");
    } else if (fileRecords(options_)) {
      printFileRecord(item);
    } else if (item->result.ok() && item->readError.empty()) {
      if (item->assessment) {
        item->result->text = documentWithAssessment(item->result->text, *item->assessment);
      }
      std::fwrite(item->result->text.data(), 1, item->result->text.size(), stdout);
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
    item.file = item.name;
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
  if (const EarlyExit exit = parseOptions(argc, argv, &options)) return *exit;

  const auto ring = loadKeyRing(options.keys, openLimits(options), "quillmar-open");
  if (!ring && ring.error().usage) return usageError(kTool, ring.error().why);
  if (!ring) {
    std::fprintf(stderr, "quillmar-open: %s\n", ring.error().why.c_str());
    return 2;
  }
  const auto attestationPolicy = loadAttestationPolicy(options.attestation);
  if (!attestationPolicy) {
    std::fprintf(stderr, "quillmar-open: %s\n", attestationPolicy.error().c_str());
    return 2;
  }
  options.attestationPolicy = attestationPolicy->get();
  const auto& opener = *ring;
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
  return openRun.failed() ? kFailOnStatus : 0;
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) { return quillmar::run(argc, argv); }
