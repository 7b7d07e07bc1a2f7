#include "tools/cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace quillmar {
namespace {

// Help's own rows: every tool has them, none of them lists them.
const OptionSpec kHelpSpec{"--help",
                           'h',
                           OptionKind::kChoice,
                           "man",
                           0,
                           0,
                           nullptr,
                           "print this help and exit (=man: the manual page, in roff)",
                           "man",
                           "",
                           false,
                           nullptr};
const OptionSpec kVersionSpec{"--version", 0, OptionKind::kFlag, nullptr,
                              0,           0, nullptr,           "print the version and exit"};

std::string usageLine(const ToolInfo& tool) {
  return std::string("usage: ") + tool.name + " " + tool.synopsis;
}

bool isWord(const std::string& choices, const std::string& word) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = choices.find('|', start);
    if (choices.compare(start, end - start, word) == 0 &&
        (end == std::string::npos ? choices.size() - start : end - start) == word.size()) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string choiceList(const char* choices) {
  std::string list;
  for (const char* c = choices; *c != '\0'; ++c)
    list += *c == '|' ? std::string(", ") : std::string(1, *c);
  return list;
}

// Decimal digits only: no sign, no spaces, nothing strtol would skip.
bool parseNumber(const std::string& text, long low, long high, long* number) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (n < low || n > high) return false;
  *number = static_cast<long>(n);
  return true;
}

// Checks the value against its option's row; an empty string when it is good, else
// the message.
std::string checkValue(const OptionSpec& spec, const std::string& name, const std::string& text,
                       OptionValue* value) {
  value->text = text;
  switch (spec.kind) {
    case OptionKind::kFlag:
      return {};
    case OptionKind::kText:
      return text.empty() ? name + " needs a value" : std::string();
    case OptionKind::kChoice:
      if (isWord(spec.choices, text)) return {};
      if (spec.optionalDefault != nullptr && text == spec.optionalDefault) return {};
      return name + " takes one of " + choiceList(spec.choices) +
             (text.empty() ? std::string() : ", not " + text);
    case OptionKind::kNumber:
      if (parseNumber(text, spec.low, spec.high, &value->number)) return {};
      return name + " needs a number of " + spec.unit + " from " + std::to_string(spec.low) +
             " to " + std::to_string(spec.high);
  }
  return {};
}

const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, const std::string& name,
                           std::size_t* index) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const OptionSpec& spec = specs[i];
    const bool letter =
        spec.letter != 0 && name.size() == 2 && name[0] == '-' && name[1] == spec.letter;
    if (name == spec.name || letter) {
      *index = i;
      return &spec;
    }
  }
  return nullptr;
}

// "--name=VALUE", "-jVALUE": the name and the attached value, if any.
bool splitAttached(const std::string& arg, std::string* name, std::string* value) {
  if (arg.rfind("--", 0) == 0) {
    const std::size_t equals = arg.find('=');
    *name = arg.substr(0, equals);
    if (equals == std::string::npos) return false;
    *value = arg.substr(equals + 1);
    return true;
  }
  *name = arg.substr(0, 2);
  if (arg.size() == 2) return false;
  *value = arg.substr(2);
  return true;
}

std::string versionLine(const ToolInfo& tool) {
  std::string line = std::string(tool.name) + " " + quillmarVersion();
  if (tool.versionDetail) {
    const std::string detail = tool.versionDetail();
    if (!detail.empty()) line += " (" + detail + ")";
  }
  return line + "\n";
}

std::string valueForm(const OptionSpec& spec) {
  if (spec.kind == OptionKind::kFlag) return {};
  const std::string value = spec.kind == OptionKind::kChoice && spec.valueName == nullptr
                                ? choiceList(spec.choices)
                                : spec.valueName;
  if (spec.optionalDefault != nullptr) return "[=" + value + "]";
  return " " + value;
}

std::string optionForm(const OptionSpec& spec) {
  std::string form;
  if (spec.letter != 0) form = std::string("-") + spec.letter + ", ";
  return form + spec.name + valueForm(spec);
}

// The help line's detail: range, default, repetition.
std::string optionDetail(const OptionSpec& spec) {
  std::vector<std::string> parts;
  if (spec.kind == OptionKind::kNumber) {
    parts.push_back(std::to_string(spec.low) + " to " + std::to_string(spec.high) + " " +
                    spec.unit);
  }
  if (spec.kind == OptionKind::kChoice && spec.valueName != nullptr &&
      std::strcmp(spec.valueName, spec.choices) != 0) {
    parts.push_back(choiceList(spec.choices));
  }
  if (spec.defaultText != nullptr) parts.push_back(std::string("default ") + spec.defaultText);
  if (spec.repeatable) parts.push_back("repeatable");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text.empty() ? text : " (" + text + ")";
}

std::vector<OptionSpec> withOwnSpecs(const std::vector<OptionSpec>& specs) {
  std::vector<OptionSpec> all = specs;
  all.push_back(kHelpSpec);
  all.push_back(kVersionSpec);
  return all;
}

// Text for roff: backslashes escaped, a leading dot or quote neutralised,
// hyphens as minus signs (options must copy as typed).
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(const char* text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The option at argv[*i] and its value (attached, optional or the next
// argument, which moves *i). Empty when good, else the message.
std::string takeOption(const std::vector<OptionSpec>& all, int argc, char** argv, int* i,
                       std::size_t* index, OptionValue* value) {
  std::string name;
  std::string text;
  const bool attached = splitAttached(argv[*i], &name, &text);
  const OptionSpec* spec = findSpec(all, name, index);
  if (spec == nullptr) return "unknown option " + name;
  if (spec->kind == OptionKind::kFlag && attached) return name + " takes no value";
  if (!attached && spec->kind != OptionKind::kFlag) {
    if (spec->optionalDefault != nullptr) {
      text = spec->optionalDefault;
    } else if (*i + 1 < argc) {
      text = argv[++*i];
    } else {
      return name + " needs a value";
    }
  }
  return checkValue(*spec, name, text, value);
}

// --help (own 0) or --version (own 1): prints, and gives the exit status.
int printOwn(const ToolInfo& tool, const std::vector<OptionSpec>& specs, std::size_t own,
             const OptionValue& value) {
  std::string out;
  if (own == 1) {
    out = versionLine(tool);
  } else {
    out = value.text == "man" ? manPage(tool, specs) : helpText(tool, specs);
  }
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

const char* quillmarVersion() { return QUILLMAR_VERSION; }

int usageError(const ToolInfo& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s\n", tool.name, message.c_str(), usageLine(tool).c_str());
  return 2;
}

std::string helpText(const ToolInfo& tool, const std::vector<OptionSpec>& specs) {
  std::string text = usageLine(tool) + "\n" + tool.summary + "\n\noptions:\n";
  const std::vector<OptionSpec> all = withOwnSpecs(specs);
  std::size_t width = 0;
  for (const OptionSpec& spec : all) width = std::max(width, optionForm(spec).size());
  for (const OptionSpec& spec : all) {
    const std::string form = optionForm(spec);
    text += "  " + form + std::string(width + 2 - form.size(), ' ') + spec.help +
            optionDetail(spec) + "\n";
  }
  if (!tool.exitStatuses.empty()) {
    text += "\nexit status:\n";
    for (const ExitStatus& exit : tool.exitStatuses) {
      text += "  " + std::to_string(exit.status) + "  " + exit.meaning + "\n";
    }
  }
  return text + "\nman " + tool.name + " for more.\n";
}

std::string manPage(const ToolInfo& tool, const std::vector<OptionSpec>& specs) {
  std::string page =
      ".TH " + upper(tool.name) + " 1 \"\" \"quillmar " + quillmarVersion() + "\" \"quillmar\"\n";
  page += ".SH NAME\n" + roff(tool.name) + " \\- " + roff(tool.summary) + "\n";
  page += ".SH SYNOPSIS\n.B " + roff(tool.name) + "\n" + roff(tool.synopsis) + "\n";
  page += ".SH DESCRIPTION\n";
  for (std::size_t i = 0; i < tool.description.size(); ++i) {
    if (i > 0) page += ".PP\n";
    page += roff(tool.description[i]) + "\n";
  }
  page += ".SH OPTIONS\n";
  for (const OptionSpec& spec : withOwnSpecs(specs)) {
    page += ".TP\n.B " + roff(optionForm(spec)) + "\n" + roff(spec.help) +
            roff(optionDetail(spec)) + ".\n";
  }
  if (!tool.exitStatuses.empty()) {
    page += ".SH EXIT STATUS\n";
    for (const ExitStatus& exit : tool.exitStatuses) {
      page += ".TP\n.B " + std::to_string(exit.status) + "\n" + roff(exit.meaning) + ".\n";
    }
  }
  if (tool.seeAlso != nullptr) page += ".SH SEE ALSO\n" + roff(tool.seeAlso) + "\n";
  return page;
}

const char* defaultText(const std::string& value) {
  // A deque never moves what it holds.
  static std::deque<std::string> texts;
  return texts.emplace_back(value).c_str();
}

const char* defaultText(long long value) { return defaultText(std::to_string(value)); }

EarlyExit parseWithSpecs(const ToolInfo& tool, const std::vector<OptionSpec>& specs, int argc,
                         char** argv,
                         const std::function<void(std::size_t, const OptionValue&)>& set,
                         const std::function<void(const std::string&)>& operand) {
  const std::vector<OptionSpec> all = withOwnSpecs(specs);
  bool onlyOperands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool isOption = !onlyOperands && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      if (tool.operands == nullptr) return usageError(tool, "unexpected argument " + arg);
      operand(arg);
      continue;
    }
    if (arg == "--" && tool.operands != nullptr) {
      onlyOperands = true;
      continue;
    }
    std::size_t index = 0;
    OptionValue value;
    const std::string error = takeOption(all, argc, argv, &i, &index, &value);
    if (!error.empty()) return usageError(tool, error);
    if (index >= specs.size()) return printOwn(tool, specs, index - specs.size(), value);
    set(index, value);
  }
  return std::nullopt;
}

}  // namespace quillmar
