// The command line of a receiving-side tool, from one table of its options:
// parsing, --help, --version and the manual page all come from the rows.
//
//   const std::vector<OptionRow<Options>> rows = {
//       {{"--batch", 0, OptionKind::kNumber, "N", 1, 10000, "entries", "entries read together"},
//        [](Options& o, const OptionValue& v) { o.batch = v.number; }},
//   };
//   Options options;
//   if (const EarlyExit exit = parseCommandLine(kTool, rows, argc, argv, &options)) {
//     return *exit;  // --help, --version (0), or misuse (2)
//   }
//
// Every tool also takes --help (one line per option), --help=man (the same
// as a manual page in roff, which the build installs) and --version.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quillmar {

enum class OptionKind {
  kFlag,    // no value
  kText,    // any non-empty value
  kNumber,  // a decimal number within [low, high]
  kChoice,  // one of the words in `choices`, separated by '|'
};

// What a row declares: enough to parse the option and to describe it.
struct OptionSpec {
  const char* name;  // "--batch"
  char letter;       // a short form ("-j"), or 0
  OptionKind kind;
  const char* valueName;  // "N", "FILE"; null for a flag
  long low = 0;
  long high = 0;
  const char* unit = nullptr;     // what a number counts, for messages and help
  const char* help = nullptr;     // one line, no final full stop
  const char* choices = nullptr;  // kChoice: "text|json"
  // A value attached after '=' is optional: `--stats` alone gives
  // `optionalDefault`.
  const char* optionalDefault = nullptr;
  bool repeatable = false;            // for help: each use adds a value
  const char* defaultText = nullptr;  // for help: the value when not given
};

struct OptionValue {
  std::string text;
  long number = 0;
};

template <class Options>
struct OptionRow {
  OptionSpec spec;
  void (*set)(Options&, const OptionValue&);
};

struct ExitStatus {
  int status;
  const char* meaning;
};

// What a tool says about itself beyond its options.
struct ToolInfo {
  const char* name;
  const char* summary;                   // one line: what it does
  const char* synopsis;                  // the shape of a command line, after the name
  std::vector<const char*> description;  // paragraphs of the manual page
  std::vector<ExitStatus> exitStatuses;
  // Extra text after the name on --version (a library version, a key).
  std::function<std::string()> versionDetail;
  // Positional arguments: their name for help ("FILE..."), or null when the
  // tool takes none.
  const char* operands = nullptr;
  const char* seeAlso = nullptr;  // "quillmar-open(1), quillmar-assess(1)"
};

// The status a tool exits with at once (after --help, --version or
// misuse), or nullopt when it goes on.
using EarlyExit = std::optional<int>;

// An option's default as help shows it, made from the default value itself
// (a field of a default-constructed options record), so the help cannot
// drift from it. The text lives as long as the process.
const char* defaultText(const std::string& value);
const char* defaultText(long long value);

// The project's version, as the build names it.
const char* quillmarVersion();

// The non-template core of parseCommandLine: `set(i, value)` is called for
// the i-th spec, `operand(text)` for each positional argument.
EarlyExit parseWithSpecs(const ToolInfo& tool, const std::vector<OptionSpec>& specs, int argc,
                         char** argv,
                         const std::function<void(std::size_t, const OptionValue&)>& set,
                         const std::function<void(const std::string&)>& operand);

// Parses argv into *options. Returns nullopt when the tool should go on,
// else the exit status: 0 after --help or --version, 2 after a one-line
// message and the usage line on standard error.
template <class Options>
EarlyExit parseCommandLine(const ToolInfo& tool, const std::vector<OptionRow<Options>>& rows,
                           int argc, char** argv, Options* options,
                           void (*operand)(std::common_type_t<Options>&,
                                           const std::string&) = nullptr) {
  std::vector<OptionSpec> specs;
  specs.reserve(rows.size());
  for (const OptionRow<Options>& row : rows) specs.push_back(row.spec);
  return parseWithSpecs(
      tool, specs, argc, argv,
      [&](std::size_t i, const OptionValue& value) { rows[i].set(*options, value); },
      [&](const std::string& text) { operand(*options, text); });
}

// A one-line message and the usage line on standard error; returns 2.
int usageError(const ToolInfo& tool, const std::string& message);

// The texts parseWithSpecs prints; public for the build and tests.
std::string helpText(const ToolInfo& tool, const std::vector<OptionSpec>& specs);
std::string manPage(const ToolInfo& tool, const std::vector<OptionSpec>& specs);

}  // namespace quillmar
