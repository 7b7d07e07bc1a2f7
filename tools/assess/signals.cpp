#include "tools/assess/signals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "tools/assess/document_paths.h"
#include "tools/assess/document_shape.h"
#include "tools/assess/indicator_rows.h"

namespace quillmar {
namespace {

// The placeholder's length known at compile time: it is compared with every
// value a rule reads.
constexpr std::string_view kPlaceholderText = kUnknownPlaceholder;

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
  if (part.size() > text.size()) return false;
  const char first = lower(part[0]);
  const char upperFirst =
      first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last = text.size() - part.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if ((text[i] == first || text[i] == upperFirst) &&
        equalsIgnoringCase(text.substr(i + 1, part.size() - 1), part.substr(1))) {
      return true;
    }
  }
  return false;
}

// The module writes at most this many evidence texts a check object, each
// cut to this many characters (UTF-16 units, at most 3 bytes each in UTF-8).
constexpr std::size_t kMaxCompanionLines = 16;
constexpr std::size_t kMaxCompanionEvidence = 120;

void appendQuote(std::string_view value, std::string* out, std::size_t limit = kMaxQuotedValue) {
  out->push_back('"');
  if (value.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
    out->append(value.substr(0, cut)).append("...");
  } else {
    out->append(value);
  }
  out->push_back('"');
}

std::string quote(std::string_view value, std::size_t limit = kMaxQuotedValue) {
  std::string out;
  out.reserve(std::min(value.size(), limit) + 5);
  appendQuote(value, &out, limit);
  return out;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Whether f is true of a part of "a,b,c".
template <typename F>
bool anyPart(std::string_view list, F f) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view part = trimmed(list.substr(0, comma));
    if (!part.empty() && f(part)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Up to two values, without a heap.
template <typename T>
struct Few {
  std::array<T, 2> items{};
  std::size_t size = 0;

  Few() = default;
  Few(std::initializer_list<T> values) {
    for (const T value : values) items[size++] = value;
  }
  bool empty() const { return size == 0; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + size; }
};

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
Few<long> apiLevelsOf(std::string_view release) {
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
Few<Isa> machineRuns(std::string_view machine) {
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

// A path under a user's storage root: /data/user/<n>, /data/user_de/<n>
// (device-protected storage), or either under /mnt/expand/<volume>/ (adopted
// storage), split into the user number and what follows it.
struct UserPath {
  std::string_view user;  // empty when the path is under no user's root
  std::string_view rest;  // after the user number
};

UserPath splitUserPath(std::string_view path) {
  static constexpr std::string_view kExpand = "/mnt/expand/";
  static constexpr std::string_view kData = "/data";
  if (path.substr(0, kExpand.size()) == kExpand) {
    path.remove_prefix(kExpand.size());
    const std::size_t slash = path.find('/');
    if (slash == 0 || slash == std::string_view::npos) return {};
    path.remove_prefix(slash);
  } else if (path.substr(0, kData.size()) == kData) {
    path.remove_prefix(kData.size());
  } else {
    return {};
  }
  for (const std::string_view root : {std::string_view("/user/"), std::string_view("/user_de/")}) {
    if (path.substr(0, root.size()) != root) continue;
    path.remove_prefix(root.size());
    const std::size_t end = std::min(path.find('/'), path.size());
    return {path.substr(0, end), path.substr(end)};
  }
  return {};
}

std::string_view pathUser(std::string_view path) { return splitUserPath(path).user; }

bool isOwnFilesPath(std::string_view path, std::string_view package) {
  static constexpr std::string_view kFiles = "/files";
  const std::size_t tail = package.size() + 1 + kFiles.size();
  if (path.size() <= tail || path.substr(path.size() - kFiles.size()) != kFiles ||
      path.substr(path.size() - tail, package.size() + 1) != "/" + std::string(package)) {
    return false;
  }
  const std::string_view head = path.substr(0, path.size() - tail);
  if (head == "/data/data") return true;
  const UserPath user = splitUserPath(head);
  return user.rest.empty() && decimalValue(user.user) >= 0;
}

// The check objects the indicator rows name, each with its checks in row
// order: the entries of the companion's result objects.
struct CheckObject {
  std::string_view key;  // under "device"
  std::string path;      // "device.<key>"
  std::vector<std::string_view> checks;
  // Its indicator rows, the check as an index into checks.
  struct Row {
    std::size_t check;
    std::string_view shows;
    IndicatorWeight weight;
    const char* kind;
  };
  std::vector<Row> rows;
};

// Room for the check objects and their entries, per document on the stack.
inline constexpr std::size_t kMaxCheckObjects = 8;
inline constexpr std::size_t kMaxCheckEntries = 64;

const std::vector<CheckObject>& checkObjects() {
  static const std::vector<CheckObject> kObjects = [] {
    std::vector<CheckObject> objects;
    for (const IndicatorRow& row : kIndicatorRows) {
      auto object = std::find_if(objects.begin(), objects.end(),
                                 [&](const CheckObject& o) { return o.key == row.object; });
      if (object == objects.end()) {
        objects.push_back({row.object, std::string("device.") + row.object, {}, {}});
        object = objects.end() - 1;
      }
      auto check = std::find(object->checks.begin(), object->checks.end(), row.check);
      if (check == object->checks.end()) check = object->checks.insert(check, row.check);
      object->rows.push_back({static_cast<std::size_t>(check - object->checks.begin()), row.shows,
                              row.weight, row.kind});
    }
    std::size_t entries = 0;
    for (const CheckObject& object : objects) entries += object.checks.size();
    // The rows are fixed at build time: any test meets this first.
    if (objects.size() > kMaxCheckObjects || entries > kMaxCheckEntries) std::abort();
    return objects;
  }();
  return kObjects;
}

std::size_t checkObjectIndex(std::string_view key) {
  const std::vector<CheckObject>& objects = checkObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].key == key) return i;
  }
  return objects.size();
}

bool isWeak(IndicatorWeight weight) {
  return weight == IndicatorWeight::kWeak || weight == IndicatorWeight::kWeakSuspectedAlone;
}

// How the evidence of a found check weighs: by the first row of its object
// and check whose pattern matches; a strong row wins over a weak one. A text
// that no row knows (a newer or an older module) counts as strong, as the
// check itself said it found something.
IndicatorWeight weighEvidence(const CheckObject& object, std::size_t check, std::string_view shown,
                              const char** kind) {
  const CheckObject::Row* weakRow = nullptr;
  bool retiredRow = false;
  for (const CheckObject::Row& row : object.rows) {
    if (row.check != check || !matchesPattern(row.shows, shown)) continue;
    if (row.weight == IndicatorWeight::kStrong) return IndicatorWeight::kStrong;
    if (isWeak(row.weight) && weakRow == nullptr) weakRow = &row;
    retiredRow = retiredRow || row.weight == IndicatorWeight::kRetired;
  }
  if (weakRow != nullptr) {
    *kind = weakRow->kind;
    return weakRow->weight;
  }
  return retiredRow ? IndicatorWeight::kRetired : IndicatorWeight::kStrong;
}

enum class EntryState { kCouldNot, kFound, kRan };

// One document's check objects, each entry read once; a check object given
// as its JSON text ("jbd") is parsed once, into a document of its own. The
// entries' states live in fixed arrays, and the reasons that a check could
// not look are written only when asked for.
class CompanionChecks {
 public:
  CompanionChecks(const JsonDocument& doc, const JsonValue* base) {
    const JsonValue* device = doc.member(base, "device");
    if (device != nullptr && device->type != JsonType::kObject) device = nullptr;
    const std::vector<CheckObject>& objects = checkObjects();
    std::size_t first = 0;
    for (std::size_t o = 0; o < objects.size(); ++o) {
      Values& values = objects_[o];
      values.first = first;
      first += objects[o].checks.size();
      read(doc, doc.member(device, objects[o].key), objects[o], &values);
    }
  }

  EntryState state(std::size_t object, std::size_t check) const {
    return states_[objects_[object].first + check];
  }

  // Whether the whole object could not look: not an object, nor its text.
  bool objectMissing(std::size_t object) const {
    return objects_[object].entries == nullptr && !objects_[object].bare;
  }

  // What could not look: the object, or one of its entries.
  CouldNotLook couldNot(std::size_t object, std::size_t check) const {
    const Values& values = objects_[object];
    CouldNotLook what;
    what.object = static_cast<std::uint8_t>(object);
    std::string_view text;
    if (objectMissing(object)) {
      if (values.value == nullptr) {
        what.form = CouldNotLook::Form::kAbsent;
      } else if (jsonString(values.value, &text)) {
        what.form = CouldNotLook::Form::kValue;
        what.value = quote(text);
      } else {
        what.form = CouldNotLook::Form::kNotObject;
      }
      return what;
    }
    what.check = static_cast<std::uint8_t>(check);
    const JsonValue* member = members_[values.first + check];
    if (values.bare) {
      what.form = CouldNotLook::Form::kBareText;
    } else if (member == nullptr) {
      what.form = CouldNotLook::Form::kAbsent;
    } else if (jsonString(member, &text)) {
      what.form = CouldNotLook::Form::kValue;
      what.value = quote(text);
    } else {
      what.form = CouldNotLook::Form::kNotText;
    }
    return what;
  }

  // The object's evidence texts, each given to f.
  template <typename F>
  // Only as many as the module writes, each cut to the module's length: the
  // weighing of a forged list stays within a small bound.
  void forEachEvidence(std::size_t object, F f) const {
    const Values& values = objects_[object];
    if (values.entries == nullptr) return;
    const JsonValue* list = values.doc->member(values.entries, "evidence");
    if (list == nullptr || list->type != JsonType::kArray) return;
    std::size_t seen = 0;
    for (const JsonValue* item = values.doc->firstChild(*list);
         item != nullptr && seen < kMaxCompanionLines; item = values.doc->nextSibling(*item)) {
      ++seen;
      std::string_view text;
      if (jsonString(item, &text)) f(text.substr(0, 3 * kMaxCompanionEvidence));
    }
  }

  CheckCoverage coverage() const {
    CheckCoverage coverage;
    const std::vector<CheckObject>& objects = checkObjects();
    const std::size_t entries =
        objects.empty() ? 0 : objects_[objects.size() - 1].first + objects.back().checks.size();
    for (std::size_t i = 0; i < entries; ++i) {
      if (states_[i] == EntryState::kCouldNot) {
        ++coverage.couldNot;
      } else {
        ++coverage.ran;
      }
    }
    return coverage;
  }

 private:
  struct Values {
    const JsonDocument* doc = nullptr;
    const JsonValue* value = nullptr;    // as the document gives it
    const JsonValue* entries = nullptr;  // the object, when it is one
    bool bare = false;                   // the bare root text
    std::size_t first = 0;               // its first entry in states_
  };

  void read(const JsonDocument& doc, const JsonValue* value, const CheckObject& names,
            Values* values) {
    values->doc = &doc;
    values->value = value;
    const bool isText = value != nullptr && value->type == JsonType::kString;
    const std::string_view text = isText ? value->text : std::string_view();
    if (value != nullptr && value->type == JsonType::kObject) {
      values->entries = value;
    } else if (isText && text.substr(0, 1) == "{") {
      values->entries = parseText(text, &values->doc);
    }
    if (values->entries != nullptr) {
      readEntries(names, *values);
    } else if (isText && names.key == "jbd" && (text == "1" || text == "0")) {
      // The host stand-in's bare "1" or "0": its root check alone.
      values->bare = true;
      for (std::size_t c = 0; c < names.checks.size(); ++c) {
        if (names.checks[c] == "jbd") states_[values->first + c] = entryState(text);
      }
    }
  }

  void readEntries(const CheckObject& names, const Values& values) {
    for (std::size_t c = 0; c < names.checks.size(); ++c) {
      // The companion writes its entries in the order of the names asked for.
      const JsonValue* member = values.doc->childAt(*values.entries, c);
      if (member == nullptr || member->key != names.checks[c]) {
        member = values.doc->member(values.entries, names.checks[c]);
      }
      members_[values.first + c] = member;
      std::string_view entry;
      if (jsonString(member, &entry)) states_[values.first + c] = entryState(entry);
    }
  }

  static EntryState entryState(std::string_view entry) {
    if (entry == "1") return EntryState::kFound;
    return entry == "0" ? EntryState::kRan : EntryState::kCouldNot;
  }

  const JsonValue* parseText(std::string_view text, const JsonDocument** doc) {
    auto inner = std::make_unique<JsonDocument>();
    JsonLimits limits;
    limits.maxDepth = 4;
    limits.maxValues = 256;
    if (!inner->parse(text, limits)) return nullptr;
    const JsonValue* root = inner->root();
    if (root == nullptr || root->type != JsonType::kObject) return nullptr;
    *doc = inner.get();
    inner_.push_back(std::move(inner));
    return root;
  }

  std::array<Values, kMaxCheckObjects> objects_{};
  std::array<EntryState, kMaxCheckEntries> states_{};
  std::array<const JsonValue*, kMaxCheckEntries> members_{};
  std::vector<std::unique_ptr<JsonDocument>> inner_;
};

using RuleValues = std::array<const JsonValue*, kMaxRulePaths>;

// The check object and entry a companion rule reads; check is kAllChecks for
// every entry of the object.
struct CompanionTarget {
  std::size_t object = 0;
  std::size_t check = 0;
};

inline constexpr std::size_t kAllChecks = static_cast<std::size_t>(-1);

CompanionTarget companionTarget(const SignalRule& rule) {
  constexpr std::string_view kDevice = "device.";
  std::string_view path = rule.paths[0];
  path.remove_prefix(std::min(path.size(), kDevice.size()));
  std::string_view check;
  if (rule.condition == Condition::kCheckEntry) {
    const std::size_t dot = path.find('.');
    check = path.substr(dot + 1);
    path = path.substr(0, dot);
  } else if (rule.condition == Condition::kTextCheck) {
    check = rule.names[0];
  }
  CompanionTarget target{checkObjectIndex(path), kAllChecks};
  if (target.object == checkObjects().size() || check.empty()) return target;
  const std::vector<std::string_view>& checks = checkObjects()[target.object].checks;
  target.check =
      static_cast<std::size_t>(std::find(checks.begin(), checks.end(), check) - checks.begin());
  return target;
}

bool isCompanionRule(const SignalRule& rule) {
  return rule.condition == Condition::kCheckFound || rule.condition == Condition::kCheckEntry ||
         rule.condition == Condition::kTextCheck;
}

struct RulePaths {
  KnownPaths paths;
  std::vector<std::array<std::size_t, kMaxRulePaths>> ids;  // of each rule's paths
  std::vector<CompanionTarget> targets;                     // of each companion rule
};

const RulePaths& rulePaths() {
  static const RulePaths kPaths = [] {
    RulePaths table;
    for (const SignalRule& rule : kSignalRules) {
      std::array<std::size_t, kMaxRulePaths> ids{};
      // A companion rule reads its check object through CompanionChecks.
      for (std::size_t i = 0;
           !isCompanionRule(rule) && i < kMaxRulePaths && rule.paths[i] != nullptr; ++i) {
        ids[i] = table.paths.add(rule.paths[i]);
      }
      table.ids.push_back(ids);
      table.targets.push_back(isCompanionRule(rule) ? companionTarget(rule) : CompanionTarget{});
    }
    return table;
  }();
  return kPaths;
}

class RuleReader {
 public:
  // values: the document's value at each of the rule's paths.
  // What the rule finds goes to *reading, its signal's.
  RuleReader(const SignalRule& rule, const RuleValues& values, const CompanionChecks& checks,
             CompanionTarget target, SignalReading* reading, std::vector<CouldNotLook>* couldNot)
      : rule_(rule),
        checks_(checks),
        couldNot_(couldNot),
        target_(target),
        values_(values),
        outcome_(*reading) {
    for (std::size_t i = 0; i < kMaxRulePaths; ++i) {
      if (rule.paths[i] == nullptr) break;
      std::string_view value;
      present_[i] = jsonString(values_[i], &value) && value != kPlaceholderText;
      if (present_[i]) texts_[i] = value;
    }
  }

  void run() {
    switch (rule_.condition) {
      case Condition::kCheckFound:
      case Condition::kCheckEntry:
      case Condition::kTextCheck:
        companionChecks();
        return;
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
    // A rule of its own strength: one finding, however many lines.
    if (found_) {
      if (rule_.strength.weight == Weight::kWeak) {
        outcome_.weakKinds.push_back(rule_.strength.kind);
      } else {
        outcome_.strong = true;
      }
    }
  }

 private:
  std::string_view path(std::size_t i) const { return rule_.paths[i]; }

  // The string at paths[i]; an entry that is not a string, or the
  // placeholder, counts as absent.
  bool has(std::size_t i) const { return present_[i]; }
  std::string_view text(std::size_t i) const { return texts_[i]; }

  // A line "<where>: <why>", whose why build() appends.
  template <typename F>
  void foundWith(std::string_view where, F build) {
    found_ = true;
    if (outcome_.evidence.size() >= kMaxEvidencePerSignal) return;
    std::string line;
    line.reserve(160);
    line.append(where).append(": ");
    build(&line);
    if (rule_.strength.weight == Weight::kWeak) {
      line.append(" (weak: ").append(rule_.strength.kind).append(")");
    }
    outcome_.evidence.push_back(std::move(line));
  }
  void found(std::string_view where, std::string_view why) {
    foundWith(where, [&](std::string* line) { line->append(why); });
  }
  void foundValue(std::size_t i) {
    foundWith(path(i), [&](std::string* line) {
      line->append(rule_.why).append(" (");
      appendQuote(text(i), line);
      line->append(")");
    });
  }
  void differ() {
    foundWith(path(0), [&](std::string* line) {
      line->append(rule_.why).append(": ");
      appendQuote(text(0), line);
      line->append(" against ").append(path(1)).append(" ");
      appendQuote(text(1), line);
    });
  }

  // A property longer than the C library's buffer reads cut to its first
  // kPropertyValueLimit bytes, where getprop prints it whole.
  static bool sameProperty(std::string_view property, std::string_view printed) {
    constexpr std::size_t kCut = kPropertyValueLimit;
    if (property == printed) return true;
    return property.size() == kCut && printed.size() > kCut && printed.substr(0, kCut) == property;
  }

  // The entries of a check object this rule reads: a found one is weighed by
  // its evidence, one that could not look keeps the signal from clear.
  void companionChecks() {
    if (target_.object >= checkObjects().size()) return;
    const CheckObject& object = checkObjects()[target_.object];
    if (checks_.objectMissing(target_.object)) {
      addCouldNot(target_.object, 0);
      return;
    }
    for (std::size_t c = 0; c < object.checks.size(); ++c) {
      if (target_.check != kAllChecks && c != target_.check) continue;
      const EntryState entry = checks_.state(target_.object, c);
      if (entry == EntryState::kCouldNot) {
        addCouldNot(target_.object, c);
      } else if (entry == EntryState::kFound) {
        weighFound(object, c);
      }
    }
  }

  void addCouldNot(std::size_t object, std::size_t check) {
    if (outcome_.couldNot >= kMaxEvidencePerSignal) return;
    // Several rules read one object: say once that none of it could look.
    const auto key = static_cast<std::uint8_t>(
        checks_.objectMissing(object) ? CouldNotLook::kWholeObject : check);
    for (const CouldNotLook& listed : *couldNot_) {
      if (listed.signal == rule_.signal && listed.object == object && listed.check == key) return;
    }
    // Room for what one document's signals usually list, at once.
    if (couldNot_->empty()) couldNot_->reserve(16);
    couldNot_->push_back(checks_.couldNot(object, check));
    couldNot_->back().signal = rule_.signal;
    ++outcome_.couldNot;
  }

  // The companion's own evidence texts of a found check, "<check>: <kind>
  // <what>", each weighed by its indicator row. A found check without any
  // counts as strong: the check said so, and older companions gave none.
  void weighFound(const CheckObject& object, std::size_t c) {
    const std::string_view check = object.checks[c];
    // A check object given as its JSON text has no key paths inside.
    const bool inText = rule_.condition == Condition::kTextCheck;
    const std::string where = inText ? object.path : object.path + ".evidence";
    std::vector<std::string> lines;
    bool counted = false;
    bool anyText = false;
    checks_.forEachEvidence(target_.object, [&](std::string_view shown) {
      if (shown.size() <= check.size() + 2 || shown.substr(0, check.size()) != check ||
          shown.substr(check.size(), 2) != ": ") {
        return;
      }
      anyText = true;
      const char* kind = nullptr;
      std::string line = where + ": " + quote(shown, kMaxCompanionEvidence);
      switch (weighEvidence(object, c, shown.substr(check.size() + 2), &kind)) {
        case IndicatorWeight::kStrong:
          outcome_.strong = true;
          counted = true;
          break;
        case IndicatorWeight::kWeakSuspectedAlone:
          outcome_.suspectedAlone = true;
          [[fallthrough]];
        case IndicatorWeight::kWeak:
          outcome_.weakKinds.push_back(kind);
          counted = true;
          line.append(" (weak: ").append(kind).append(")");
          break;
        case IndicatorWeight::kRetired:
          line.append(" (not counted: no longer an indicator)");
          break;
      }
      lines.push_back(std::move(line));
    });
    if (!anyText) {
      outcome_.strong = true;
      counted = true;
    }
    if (counted) {
      addLine((inText ? object.path : object.path + "." + std::string(check)) + ": " + rule_.why);
    }
    for (std::string& line : lines) addLine(std::move(line));
  }

  void addLine(std::string line) {
    if (outcome_.evidence.size() < kMaxEvidencePerSignal) {
      outcome_.evidence.push_back(std::move(line));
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
    if (values_[2] == nullptr) return;
    const JsonValue* device = values_[0];
    if (device == nullptr || device->type != JsonType::kString ||
        device->text == kPlaceholderText) {
      return;
    }
    if (device->text == text(1)) return;
    differ();
  }

  void releaseApi() {
    if (!has(0) || !has(1)) return;
    const Few<long> levels = apiLevelsOf(text(0));
    const long api = decimalValue(text(1));
    if (levels.empty() || api < 0) return;
    for (const long level : levels) {
      if (level == api) return;
    }
    differ();
  }

  void abiArch() {
    if (!has(0) || !has(1)) return;
    const Few<Isa> runs = machineRuns(text(1));
    if (runs.empty()) return;
    const bool runsOne = anyPart(text(0), [&](std::string_view abi) {
      return std::find(runs.begin(), runs.end(), abiIsa(abi)) != runs.end();
    });
    if (!runsOne) differ();
  }

  void abiListed() {
    if (!has(0) || !has(1)) return;
    if (!anyPart(text(1), [&](std::string_view abi) { return abi == text(0); })) differ();
  }

  void x86WithArmCpu() {
    if (!has(0)) return;
    const Few<Isa> machine = machineRuns(text(2));
    std::size_t x86 = 0;
    if (isX86(abiIsa(text(1)))) {
      x86 = 1;
    } else if (!machine.empty() && isX86(machine.items[0])) {
      x86 = 2;
    } else {
      return;
    }
    bool arm = false;
    for (const char* name : rule_.names) {
      if (name != nullptr && containsIgnoringCase(text(0), name)) arm = true;
    }
    if (!arm) return;
    foundWith(path(0), [&](std::string* line) {
      line->append(rule_.why).append(": ");
      appendQuote(text(0), line);
      line->append(" with ").append(path(x86)).append(" ");
      appendQuote(text(x86), line);
    });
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
    if (!anyPart(text(1), [](std::string_view abi) { return is64Bit(abiIsa(abi)); })) differ();
  }

  const SignalRule& rule_;
  const CompanionChecks& checks_;
  std::vector<CouldNotLook>* couldNot_;
  CompanionTarget target_;
  RuleValues values_;
  std::array<bool, kMaxRulePaths> present_{};
  std::array<std::string_view, kMaxRulePaths> texts_{};
  SignalReading& outcome_;
  bool found_ = false;
};

}  // namespace

void appendCouldNotText(const CouldNotLook& what, std::string* out) {
  using Form = CouldNotLook::Form;
  if (what.form == Form::kDocument) {
    out->append("(document): ").append(what.value);
    return;
  }
  const CheckObject& object = checkObjects()[what.object];
  out->append(object.path);
  if (what.check == CouldNotLook::kWholeObject) {
    out->append(": ");
    if (what.form == Form::kValue) {
      out->append(what.value);
    } else {
      out->append(what.form == Form::kAbsent ? "absent" : "not an object");
    }
    out->append(", its checks could not look");
    return;
  }
  out->append(".").append(object.checks[what.check]).append(": could not look (");
  switch (what.form) {
    case Form::kValue:
      out->append(what.value);
      break;
    case Form::kBareText:
      out->append("absent from the bare text");
      break;
    case Form::kNotText:
      out->append("not a text");
      break;
    default:
      out->append("absent");
      break;
  }
  out->append(")");
}

namespace {

void appendJsonText(std::string_view text, std::string* out) {
  out->push_back('"');
  appendJsonEscaped(text, out);
  out->push_back('"');
}

// The JSON strings of what most often could not look, written once: each
// object or entry absent, of another form, the placeholder or "-1".
class FixedCouldNot {
 public:
  FixedCouldNot() {
    const std::vector<CheckObject>& objects = checkObjects();
    for (std::size_t o = 0; o < objects.size(); ++o) {
      firstSlot_.push_back(texts_.size());
      for (std::size_t c = 0; c <= objects[o].checks.size(); ++c) {
        const bool whole = c == objects[o].checks.size();
        for (const auto& [form, value] : kFixed) {
          CouldNotLook what;
          what.object = static_cast<std::uint8_t>(o);
          what.check = whole ? CouldNotLook::kWholeObject : static_cast<std::uint8_t>(c);
          what.form = form;
          what.value = value;
          std::string text;
          appendCouldNotText(what, &text);
          texts_.emplace_back();
          appendJsonText(text, &texts_.back());
        }
      }
    }
  }

  const std::string* find(const CouldNotLook& what) const {
    std::size_t kind = 0;
    while (kind < std::size(kFixed) &&
           (kFixed[kind].first != what.form || what.value != kFixed[kind].second)) {
      ++kind;
    }
    if (kind == std::size(kFixed) || what.object >= firstSlot_.size()) return nullptr;
    const std::size_t checks = checkObjects()[what.object].checks.size();
    const std::size_t slot = what.check == CouldNotLook::kWholeObject ? checks : what.check;
    if (slot > checks) return nullptr;
    return &texts_[firstSlot_[what.object] + slot * std::size(kFixed) + kind];
  }

 private:
  static inline const std::pair<CouldNotLook::Form, std::string> kFixed[] = {
      {CouldNotLook::Form::kAbsent, ""},
      {CouldNotLook::Form::kNotText, ""},
      {CouldNotLook::Form::kNotObject, ""},
      {CouldNotLook::Form::kBareText, ""},
      {CouldNotLook::Form::kValue, "\"-1\""},
      {CouldNotLook::Form::kValue, std::string("\"") + kUnknownPlaceholder + "\""},
  };
  std::vector<std::size_t> firstSlot_;  // of each object in texts_
  std::vector<std::string> texts_;      // by object, slot (checks, then whole), kind
};

}  // namespace

void appendCouldNotJson(const CouldNotLook& what, std::string* out) {
  static const FixedCouldNot kFixed;
  if (const std::string* json = kFixed.find(what)) {
    out->append(*json);
    return;
  }
  std::string text;
  appendCouldNotText(what, &text);
  appendJsonText(text, out);
}

bool matchesPattern(std::string_view pattern, std::string_view text) {
  // The last star's place: on a mismatch the star takes one more byte.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

SignalState signalState(const SignalReading& reading) {
  std::vector<std::string_view> kinds;
  for (const char* kind : reading.weakKinds) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
  }
  if (reading.strong || kinds.size() >= 2) return SignalState::kDetected;
  if (reading.weakKinds.size() >= 2 || reading.suspectedAlone) return SignalState::kSuspected;
  return reading.couldNot == 0 ? SignalState::kClear : SignalState::kUnknown;
}

std::vector<std::string> applyRule(const SignalRule& rule, const JsonDocument& doc,
                                   const JsonValue* base) {
  if (base == nullptr) return {};
  RuleValues values{};
  for (std::size_t i = 0; i < kMaxRulePaths && rule.paths[i] != nullptr; ++i) {
    values[i] = findPath(doc, base, keyPathSteps(rule.paths[i]));
  }
  const CompanionChecks checks(doc, base);
  const CompanionTarget target = isCompanionRule(rule) ? companionTarget(rule) : CompanionTarget{};
  SignalReading reading;
  std::vector<CouldNotLook> couldNot;
  RuleReader(rule, values, checks, target, &reading, &couldNot).run();
  return reading.evidence;
}

void readSignals(const JsonDocument& doc, const JsonValue* base, SignalReadings* readings,
                 std::vector<CouldNotLook>* couldNot, CheckCoverage* coverage) {
  if (base == nullptr) return;
  const RulePaths& table = rulePaths();
  PathFinder finder(table.paths, doc, base);
  const CompanionChecks checks(doc, base);
  for (std::size_t r = 0; r < std::size(kSignalRules); ++r) {
    const SignalRule& rule = kSignalRules[r];
    RuleValues values{};
    for (std::size_t i = 0; !isCompanionRule(rule) && i < kMaxRulePaths && rule.paths[i] != nullptr;
         ++i) {
      values[i] = finder.find(table.ids[r][i]);
    }
    RuleReader(rule, values, checks, table.targets[r],
               &(*readings)[static_cast<std::size_t>(rule.signal)], couldNot)
        .run();
  }
  if (coverage != nullptr) *coverage = checks.coverage();
}

}  // namespace quillmar
