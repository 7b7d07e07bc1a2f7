#include "tools/assess/signals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/assess/document_shape.h"

namespace quillmar {
namespace {

// Values quoted in evidence are cut to this many bytes (on a character
// boundary), so that an oversized value cannot bloat the assessment.
constexpr std::size_t kMaxQuotedValue = 48;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only the start of a long text is searched: the names are looked for in
// property values and processor names, none of them longer.
constexpr std::size_t kMaxSearchedText = 4096;

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  text = text.substr(0, kMaxSearchedText);
  const char first = lower(part[0]);
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (lower(text[i]) == first && equalsIgnoringCase(text.substr(i, part.size()), part)) {
      return true;
    }
  }
  return false;
}

std::string quote(std::string_view value) {
  std::string out = "\"";
  if (value.size() > kMaxQuotedValue) {
    std::size_t cut = kMaxQuotedValue;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
    out.append(value.substr(0, cut)).append("...");
  } else {
    out.append(value);
  }
  return out + "\"";
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Splits "a,b,c" into its parts.
std::vector<std::string_view> listParts(std::string_view list) {
  std::vector<std::string_view> parts;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view part = trimmed(list.substr(0, comma));
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return parts;
}

// Parses a whole non-negative decimal number; -1 when it is not one.
long decimalValue(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The API levels of an Android release ("9", "8.1.0", "12"); empty when the
// release is not one this table knows.
std::vector<long> apiLevelsOf(std::string_view release) {
  const std::size_t dot = release.find('.');
  const long major = decimalValue(release.substr(0, dot));
  long minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view rest = release.substr(dot + 1);
    minor = decimalValue(rest.substr(0, rest.find('.')));
    if (minor < 0) return {};
  }
  if (major >= 13 && major <= 16) return {major + 20};
  switch (major) {
    case 12:
      return {31, 32};
    case 11:
      return {30};
    case 10:
      return {29};
    case 9:
      return {28};
    case 8:
      return {minor == 0 ? 26L : 27L};
    case 7:
      return {minor == 0 ? 24L : 25L};
    case 6:
      return {23};
    case 5:
      return {minor == 0 ? 21L : 22L};
    default:
      return {};
  }
}

enum class Isa { kUnknown, kArm32, kArm64, kX86, kX64, kRiscv64 };

Isa abiIsa(std::string_view abi) {
  if (abi == "arm64-v8a") return Isa::kArm64;
  if (abi == "armeabi-v7a" || abi == "armeabi") return Isa::kArm32;
  if (abi == "x86_64") return Isa::kX64;
  if (abi == "x86") return Isa::kX86;
  if (abi == "riscv64") return Isa::kRiscv64;
  return Isa::kUnknown;
}

// The instruction sets whose programs run on a machine that uname -m
// names; empty for a name this table does not know.
std::vector<Isa> machineRuns(std::string_view machine) {
  if (machine == "aarch64" || machine == "arm64") return {Isa::kArm64, Isa::kArm32};
  // A 32-bit process on a 64-bit ARM kernel.
  if (machine == "armv8l") return {Isa::kArm32, Isa::kArm64};
  if (machine == "armv7l" || machine == "armv7" || machine == "armv6l") return {Isa::kArm32};
  if (machine == "x86_64") return {Isa::kX64, Isa::kX86};
  if (machine == "i686" || machine == "i386" || machine == "x86") return {Isa::kX86};
  if (machine == "riscv64") return {Isa::kRiscv64};
  return {};
}

bool isX86(Isa isa) { return isa == Isa::kX86 || isa == Isa::kX64; }

bool is64Bit(Isa isa) { return isa == Isa::kArm64 || isa == Isa::kX64 || isa == Isa::kRiscv64; }

// The release in a kernel text: the word after "Linux version ", or the
// first word of "uname -r" output.
std::string_view kernelRelease(std::string_view text) {
  text = trimmed(text);
  static constexpr std::string_view kPrefix = "Linux version ";
  if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
  return text.substr(0, text.find_first_of(" \t\r\n"));
}

// The user number of a files path under /data/user/<n>/ or
// /mnt/expand/<volume>/user/<n>/; empty for other paths.
std::string_view pathUser(std::string_view path) {
  static constexpr std::string_view kExpand = "/mnt/expand/";
  static constexpr std::string_view kData = "/data";
  static constexpr std::string_view kUser = "/user/";
  if (path.substr(0, kExpand.size()) == kExpand) {
    path.remove_prefix(kExpand.size());
    path.remove_prefix(std::min(path.find('/'), path.size()));
  } else if (path.substr(0, kData.size()) == kData) {
    path.remove_prefix(kData.size());
  } else {
    return {};
  }
  if (path.substr(0, kUser.size()) != kUser) return {};
  path.remove_prefix(kUser.size());
  return path.substr(0, path.find('/'));
}

bool isOwnFilesPath(std::string_view path, std::string_view package) {
  static constexpr std::string_view kFiles = "/files";
  const std::size_t tail = package.size() + 1 + kFiles.size();
  if (path.size() <= tail || path.substr(path.size() - kFiles.size()) != kFiles ||
      path.substr(path.size() - tail, package.size() + 1) != "/" + std::string(package)) {
    return false;
  }
  std::string_view head = path.substr(0, path.size() - tail);
  if (head == "/data/data") return true;
  // Adopted storage: /mnt/expand/<volume>/user/<id>.
  static constexpr std::string_view kExpand = "/mnt/expand/";
  if (head.substr(0, kExpand.size()) == kExpand) {
    head.remove_prefix(kExpand.size());
    const std::size_t slash = head.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    head = head.substr(slash);
  } else if (head.substr(0, 5) == "/data") {
    head.remove_prefix(5);
  } else {
    return false;
  }
  static constexpr std::string_view kUser = "/user/";
  if (head.substr(0, kUser.size()) != kUser) return false;
  return decimalValue(head.substr(kUser.size())) >= 0;
}

using RuleValues = std::array<const JsonValue*, kMaxRulePaths>;

// The key paths of every rule, laid out once.
struct RulePaths {
  KnownPaths paths;
  std::vector<std::array<std::size_t, kMaxRulePaths>> ids;  // of each rule's paths
};

const RulePaths& rulePaths() {
  static const RulePaths kPaths = [] {
    RulePaths table;
    for (const SignalRule& rule : kSignalRules) {
      std::array<std::size_t, kMaxRulePaths> ids{};
      for (std::size_t i = 0; i < kMaxRulePaths && rule.paths[i] != nullptr; ++i) {
        ids[i] = table.paths.add(rule.paths[i]);
      }
      table.ids.push_back(ids);
    }
    return table;
  }();
  return kPaths;
}

class RuleReader {
 public:
  // values: the document's value at each of the rule's paths.
  RuleReader(const SignalRule& rule, const RuleValues& values, const JsonDocument& doc,
             const JsonValue* base)
      : rule_(rule), doc_(doc), base_(base), values_(values) {
    for (std::size_t i = 0; i < kMaxRulePaths; ++i) {
      if (rule.paths[i] == nullptr) break;
      std::string_view value;
      present_[i] = jsonString(values_[i], &value) && value != kPlaceholder;
      if (present_[i]) texts_[i] = value;
    }
  }

  std::vector<std::string> run() {
    switch (rule_.condition) {
      case Condition::kCheckFound:
        checkFound();
        break;
      case Condition::kCheckEntry:
        if (text(0) == "1") found(path(0), rule_.why);
        break;
      case Condition::kRootCheck:
        rootCheck();
        break;
      case Condition::kAnswers:
        if (has(0) && text(0).find_first_of("0123456789") != std::string_view::npos) {
          foundValue(0);
        }
        break;
      case Condition::kNameIs:
      case Condition::kNameHas:
      case Condition::kNotOneOf:
        names();
        break;
      case Condition::kTextsDiffer:
        if (has(0) && has(1) && !sameProperty(text(0), text(1))) differ();
        break;
      case Condition::kUnsetOrDiffer:
        unsetOrDiffer();
        break;
      case Condition::kReleaseApi:
        releaseApi();
        break;
      case Condition::kAbiArch:
        abiArch();
        break;
      case Condition::kAbiListed:
        abiListed();
        break;
      case Condition::kX86WithArmCpu:
        x86WithArmCpu();
        break;
      case Condition::kKernelRelease:
        kernel();
        break;
      case Condition::kFilesPath:
        if (foreignFilesPath(0, 1)) foundValue(0);
        break;
      case Condition::kDataHidden:
        if (text(0) == "0" && foreignFilesPath(1, 2)) found(path(0), rule_.why);
        break;
      case Condition::kCloneUser:
        cloneUser();
        break;
      case Condition::kZygoteAbi:
        zygoteAbi();
        break;
    }
    return std::move(evidence_);
  }

 private:
  std::string_view path(std::size_t i) const { return rule_.paths[i]; }

  // The string at paths[i]; an entry that is not a string, or the
  // placeholder, counts as absent.
  bool has(std::size_t i) const { return present_[i]; }
  std::string_view text(std::size_t i) const { return texts_[i]; }

  void found(std::string_view where, std::string_view why) {
    if (evidence_.size() < kMaxEvidencePerSignal) {
      evidence_.push_back(std::string(where) + ": " + std::string(why));
    }
  }
  void foundValue(std::size_t i) {
    found(path(i), std::string(rule_.why) + " (" + quote(text(i)) + ")");
  }
  void differ() {
    found(path(0), std::string(rule_.why) + ": " + quote(text(0)) + " against " +
                       std::string(path(1)) + " " + quote(text(1)));
  }

  // A property longer than the C library's buffer reads cut to its first
  // 91 bytes, where getprop prints it whole.
  static bool sameProperty(std::string_view property, std::string_view printed) {
    constexpr std::size_t kCut = 91;
    if (property == printed) return true;
    return property.size() == kCut && printed.size() > kCut && printed.substr(0, kCut) == property;
  }

  void checkFound() {
    const JsonValue* object = values_[0];
    if (object == nullptr || object->type != JsonType::kObject) return;
    std::vector<std::string_view> checks;
    for (const JsonValue* entry = doc_.firstChild(*object); entry != nullptr;
         entry = doc_.nextSibling(*entry)) {
      std::string_view value;
      if (entry->key != "evidence" && jsonString(entry, &value) && value == "1") {
        checks.push_back(entry->key);
        found(std::string(path(0)) + "." + std::string(entry->key), rule_.why);
      }
    }
    if (!checks.empty()) companionEvidence(doc_.member(object, "evidence"), checks);
  }

  // The companion's own evidence texts, "<check>: <kind> <what>", of the
  // checks that found something.
  void companionEvidence(const JsonValue* list, const std::vector<std::string_view>& checks) {
    if (list == nullptr || list->type != JsonType::kArray) return;
    const std::string where = std::string(path(0)) + ".evidence";
    for (const JsonValue* item = doc_.firstChild(*list); item != nullptr;
         item = doc_.nextSibling(*item)) {
      std::string_view value;
      if (!jsonString(item, &value)) continue;
      for (const std::string_view check : checks) {
        if (value.size() > check.size() && value.substr(0, check.size()) == check &&
            value[check.size()] == ':') {
          found(where, quote(value));
          break;
        }
      }
    }
  }

  void rootCheck() {
    const std::string_view value = text(0);
    if (value == "1") {
      found(path(0), rule_.why);
      return;
    }
    if (value.empty() || value[0] != '{') return;
    // The check's JSON text inside the string.
    JsonDocument inner;
    JsonLimits limits;
    limits.maxDepth = 4;
    limits.maxValues = 64;
    if (!inner.parse(value, limits)) return;
    std::string_view verdict;
    if (!jsonString(inner.member(inner.root(), "jbd"), &verdict) || verdict != "1") return;
    found(path(0), rule_.why);
    const JsonValue* list = inner.member(inner.root(), "evidence");
    if (list == nullptr || list->type != JsonType::kArray) return;
    for (const JsonValue* item = inner.firstChild(*list); item != nullptr;
         item = inner.nextSibling(*item)) {
      std::string_view line;
      if (jsonString(item, &line)) found(path(0), quote(line));
    }
  }

  void names() {
    if (!has(0)) return;
    const std::string_view value = text(0);
    const bool part = rule_.condition == Condition::kNameHas;
    bool matched = false;
    for (const char* name : rule_.names) {
      if (name == nullptr) break;
      matched =
          matched || (part ? containsIgnoringCase(value, name) : equalsIgnoringCase(value, name));
    }
    if (matched != (rule_.condition == Condition::kNotOneOf)) foundValue(0);
  }

  void unsetOrDiffer() {
    // No "br_list" at all says nothing about its entries.
    if (doc_.find(base_, "unique.br_list") == nullptr) return;
    const JsonValue* device = values_[0];
    if (device == nullptr || device->type != JsonType::kString || device->text == kPlaceholder) {
      return;
    }
    if (device->text == text(1)) return;
    differ();
  }

  void releaseApi() {
    if (!has(0) || !has(1)) return;
    const std::vector<long> levels = apiLevelsOf(text(0));
    const long api = decimalValue(text(1));
    if (levels.empty() || api < 0) return;
    for (const long level : levels) {
      if (level == api) return;
    }
    differ();
  }

  void abiArch() {
    if (!has(0) || !has(1)) return;
    const std::vector<Isa> runs = machineRuns(text(1));
    if (runs.empty()) return;
    for (const std::string_view abi : listParts(text(0))) {
      for (const Isa isa : runs) {
        if (abiIsa(abi) == isa) return;
      }
    }
    differ();
  }

  void abiListed() {
    if (!has(0) || !has(1)) return;
    for (const std::string_view abi : listParts(text(1))) {
      if (abi == text(0)) return;
    }
    differ();
  }

  void x86WithArmCpu() {
    if (!has(0)) return;
    bool arm = false;
    for (const char* name : rule_.names) {
      if (name != nullptr && containsIgnoringCase(text(0), name)) arm = true;
    }
    if (!arm) return;
    const std::vector<Isa> machine = machineRuns(text(2));
    std::size_t x86 = 0;
    if (isX86(abiIsa(text(1)))) {
      x86 = 1;
    } else if (!machine.empty() && isX86(machine[0])) {
      x86 = 2;
    } else {
      return;
    }
    found(path(0), std::string(rule_.why) + ": " + quote(text(0)) + " with " +
                       std::string(path(x86)) + " " + quote(text(x86)));
  }

  void kernel() {
    if (!has(0) || !has(1)) return;
    const std::string_view claimed = kernelRelease(text(0));
    if (claimed.empty() || claimed == kernelRelease(text(1))) return;
    differ();
  }

  bool foreignFilesPath(std::size_t pathIndex, std::size_t packageIndex) const {
    if (!has(pathIndex) || !has(packageIndex)) return false;
    return !isOwnFilesPath(text(pathIndex), text(packageIndex));
  }

  void cloneUser() {
    if (!has(0)) return;
    const std::string_view user = pathUser(text(0));
    for (const char* name : rule_.names) {
      if (name != nullptr && !user.empty() && user == name) foundValue(0);
    }
  }

  void zygoteAbi() {
    if (!has(0) || !has(1) || text(0).substr(0, 8) != "zygote64") return;
    for (const std::string_view abi : listParts(text(1))) {
      if (is64Bit(abiIsa(abi))) return;
    }
    differ();
  }

  const SignalRule& rule_;
  const JsonDocument& doc_;
  const JsonValue* base_;
  RuleValues values_;
  std::array<bool, kMaxRulePaths> present_{};
  std::array<std::string_view, kMaxRulePaths> texts_{};
  std::vector<std::string> evidence_;
};

}  // namespace

std::vector<std::string> applyRule(const SignalRule& rule, const JsonDocument& doc,
                                   const JsonValue* base) {
  if (base == nullptr) return {};
  RuleValues values{};
  for (std::size_t i = 0; i < kMaxRulePaths && rule.paths[i] != nullptr; ++i) {
    values[i] = findPath(doc, base, keyPathSteps(rule.paths[i]));
  }
  return RuleReader(rule, values, doc, base).run();
}

void readSignals(const JsonDocument& doc, const JsonValue* base, SignalEvidence* evidence) {
  if (base == nullptr) return;
  const RulePaths& table = rulePaths();
  PathFinder finder(table.paths, doc, base);
  for (std::size_t r = 0; r < std::size(kSignalRules); ++r) {
    const SignalRule& rule = kSignalRules[r];
    RuleValues values{};
    for (std::size_t i = 0; i < kMaxRulePaths && rule.paths[i] != nullptr; ++i) {
      values[i] = finder.find(table.ids[r][i]);
    }
    std::vector<std::string>& list = (*evidence)[static_cast<std::size_t>(rule.signal)];
    for (std::string& line : RuleReader(rule, values, doc, base).run()) {
      if (list.size() < kMaxEvidencePerSignal) list.push_back(std::move(line));
    }
  }
}

}  // namespace quillmar
