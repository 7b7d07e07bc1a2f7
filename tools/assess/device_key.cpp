#include "tools/assess/device_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string_view>

#include "tools/assess/document_paths.h"
#include "tools/assess/document_shape.h"

namespace quillmar {
namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// How a field is written: absent, not a string, or its text.
enum class FieldState { kAbsent, kOddType, kText };

FieldState fieldText(const JsonValue* value, std::string_view* text) {
  if (value == nullptr) return FieldState::kAbsent;
  if (value->type != JsonType::kString) return FieldState::kOddType;
  // The placeholders of "device": nothing could be read.
  if (value->text == kUnknownPlaceholder || value->text == "-1") return FieldState::kAbsent;
  *text = trimmed(value->text);
  return FieldState::kText;
}

// The length makes the text unambiguous: "8 GB" at unique.mem gives "unique.mem=4:8 GB", and a
// value holding a line break or "=" can't pass for a further field.
void appendField(std::string_view path, FieldState state, std::string_view text, std::string* out) {
  out->append(path);
  switch (state) {
    case FieldState::kAbsent:
      out->append("-");
      break;
    case FieldState::kOddType:
      out->append("!");
      break;
    case FieldState::kText:
      out->append("=").append(std::to_string(text.size())).append(":").append(text);
      break;
  }
  out->push_back('\n');
}

bool isDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 12 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decimal texts compare as numbers by length first; other texts as texts.
bool decimalLess(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// MemTotal in kB as whole GiB, rounded up, in `scratch`; not a number: as it is.
std::string_view memoryGib(std::string_view kilobytes, std::string* scratch) {
  if (!isDecimal(kilobytes)) return kilobytes;
  constexpr unsigned long long kKibPerGib = 1024ULL * 1024ULL;
  unsigned long long kib = 0;
  for (const char c : kilobytes) kib = kib * 10 + static_cast<unsigned long long>(c - '0');
  scratch->assign(std::to_string((kib + kKibPerGib - 1) / kKibPerGib)).append("GiB");
  return *scratch;
}

// What splits a component's text into tokens.
constexpr std::string_view kTokenSeparators = " \t\r\n,;";

// A table: the scan runs over every byte of texts that can be kilobytes long.
struct SeparatorTable {
  bool is[256] = {};
  constexpr SeparatorTable() {
    for (const char c : kTokenSeparators) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr SeparatorTable kSeparators;

bool isTokenSeparator(char c) { return kSeparators.is[static_cast<unsigned char>(c)]; }

// "FW_Version", "fw-ver", "firmware" all name a firmware's version.
bool namesFirmware(std::string_view key) {
  char name[24];
  std::size_t size = 0;
  for (const char c : key) {
    if (c == '_' || c == '-' || c == '.') continue;
    if (size == sizeof name) return false;
    name[size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (size == 0 || (name[0] != 'f' && name[0] != 'v' && name[0] != 'c')) return false;
  static constexpr std::string_view kNames[] = {
      "fw",       "fwver",           "fwversion",   "fwrev",     "fwid",
      "firmware", "firmwareversion", "firmwarever", "ver",       "version",
      "configid", "cfgid",           "cfgver",      "configver", "configversion"};
  const std::string_view normalized(name, size);
  for (const std::string_view known : kNames) {
    if (normalized == known) return true;
  }
  return false;
}

// A key longer than the longest firmware name names none, wherever its "=" is.
constexpr std::size_t kLongestFirmwareKey = 24;

// The position of the "=" or ":" that ends a token's key, if one can.
std::size_t keyEnd(std::string_view token) {
  const std::size_t limit = std::min(token.size(), kLongestFirmwareKey + 1);
  for (std::size_t i = 0; i < limit; ++i) {
    if (token[i] == '=' || token[i] == ':') return i;
  }
  return std::string_view::npos;
}

bool hasSeparator(std::string_view text) {
  for (const char c : kTokenSeparators) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// The next token from `*pos` on, and where the separators before it start;
// false when none is left.
bool nextToken(std::string_view text, std::size_t* pos, std::size_t* start, std::size_t* gap) {
  *gap = *pos;
  while (*pos < text.size() && isTokenSeparator(text[*pos])) ++*pos;
  if (*pos == text.size()) return false;
  *start = *pos;
  while (*pos < text.size() && !isTokenSeparator(text[*pos])) ++*pos;
  return true;
}

// "fw=0x2a" and "firmware" name a firmware; `valueFollows`: the token has no
// value of its own, so the next token is its value.
bool isFirmwareToken(std::string_view token, bool* valueFollows) {
  const std::size_t split = keyEnd(token);
  if (!namesFirmware(token.substr(0, split))) return false;
  *valueFollows = split == std::string_view::npos || split + 1 == token.size();
  return true;
}

// The tokens of a component's text, one space apart, without "fw=0x2a",
// "version:3.1" or "firmware 12" (the name, then its value as the next token).
// A text already in that form is returned as it is, without a copy.
std::string_view withoutFirmware(std::string_view text, std::string* scratch) {
  scratch->clear();
  // One token: a library search (memchr) is quicker than the byte loop below.
  if (!hasSeparator(text)) return namesFirmware(text.substr(0, keyEnd(text))) ? "" : text;
  bool copying = false;  // `scratch` holds the result so far
  std::size_t kept = 0;  // else the result so far is text[0, kept)
  bool skipNext = false;
  std::size_t pos = 0;
  std::size_t start = 0;
  std::size_t gap = 0;
  while (nextToken(text, &pos, &start, &gap)) {
    const std::string_view token = text.substr(start, pos - start);
    bool drop = skipNext;
    skipNext = false;
    if (!drop) drop = isFirmwareToken(token, &skipNext);
    const bool inForm =
        gap == kept && start == (kept == 0 ? 0 : gap + 1) && (kept == 0 || text[gap] == ' ');
    if (!copying && !drop && inForm) {
      kept = pos;
      continue;
    }
    if (!copying) scratch->assign(text.substr(0, kept));
    copying = true;
    if (drop) continue;
    if (!scratch->empty()) scratch->push_back(' ');
    scratch->append(token);
  }
  return copying ? std::string_view(*scratch) : text.substr(0, kept);
}

// The values of one row: its path, and for kScreen the other side's.
struct RowValues {
  const JsonValue* value = nullptr;
  const JsonValue* other = nullptr;
};

bool appendScreen(const RowValues& values, std::string* out) {
  std::string_view width;
  std::string_view height;
  const FieldState w = fieldText(values.value, &width);
  const FieldState h = fieldText(values.other, &height);
  if (w != FieldState::kText || h != FieldState::kText) {
    appendField("screen",
                w == FieldState::kOddType || h == FieldState::kOddType ? FieldState::kOddType
                                                                       : FieldState::kAbsent,
                {}, out);
    return false;
  }
  appendField("screen", FieldState::kText, decimalLess(height, width) ? height : width, out);
  return true;
}

// The text a field of that form enters the key with, in `scratch` or a part of `text`.
std::string_view readField(KeyField field, std::string_view text, std::string* scratch) {
  switch (field) {
    case KeyField::kClock:
      return text.substr(0, text.find('-'));
    case KeyField::kMemory:
      return memoryGib(text, scratch);
    case KeyField::kHardware:
      return withoutFirmware(text, scratch);
    case KeyField::kText:
    case KeyField::kScreen:
      break;
  }
  return text;
}

// Appends one field; true when it has a text.
bool appendRow(const KeyFieldRow& row, const RowValues& values, std::string* scratch,
               std::string* out) {
  if (row.field == KeyField::kScreen) return appendScreen(values, out);
  std::string_view text;
  FieldState state = fieldText(values.value, &text);
  if (state == FieldState::kText) {
    text = readField(row.field, text, scratch);
    // A clock of "-" or "-MAX" read no lowest frequency.
    if (row.field == KeyField::kClock && text.empty()) state = FieldState::kAbsent;
  }
  appendField(row.path, state, text, out);
  return state == FieldState::kText;
}

// Appends the canonical text of the rows; valuesOf(i) gives row i's values.
template <typename ValuesOf>
KeyStrength appendKeyFields(const KeyFieldRow* rows, std::size_t count, const ValuesOf& valuesOf,
                            bool* modelPresent, std::string* out) {
  KeyStrength strength;
  strength.fields = count;
  std::string scratch;
  for (std::size_t i = 0; i < count; ++i) {
    if (!appendRow(rows[i], valuesOf(i), &scratch, out)) continue;
    ++strength.present;
    if (rows[i].tellsUnits) ++strength.unitFields;
    if (std::string_view(rows[i].path) == kKeyModelField) *modelPresent = true;
  }
  return strength;
}

// The key fields' paths, laid out once: ids in KnownPaths, per row.
struct RowIds {
  std::size_t path = kNoPosition;
  std::size_t other = kNoPosition;
};

struct KeyPaths {
  KnownPaths paths;
  std::vector<RowIds> stable;
  std::vector<RowIds> build;
};

// ids[i] belongs to rows[i]; appendKnownFields relies on the two lists running in step.
std::vector<RowIds> addRows(const KeyFieldRow* rows, std::size_t count, KnownPaths* paths) {
  std::vector<RowIds> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back({paths->add(rows[i].path),
                   rows[i].other == nullptr ? kNoPosition : paths->add(rows[i].other)});
  }
  return ids;
}

// Built on the first call and only read afterwards; the language makes that first initialisation
// thread-safe.
const KeyPaths& keyPaths() {
  static const KeyPaths kPaths = [] {
    KeyPaths table;
    table.stable = addRows(kStableKeyFields, std::size(kStableKeyFields), &table.paths);
    table.build = addRows(kBuildKeyFields, std::size(kBuildKeyFields), &table.paths);
    return table;
  }();
  return kPaths;
}

KeyStrength appendKnownFields(const KeyFieldRow* rows, const std::vector<RowIds>& ids,
                              PathFinder* finder, bool* modelPresent, std::string* out) {
  const auto valuesOf = [&](std::size_t i) {
    return RowValues{finder->find(ids[i].path),
                     ids[i].other == kNoPosition ? nullptr : finder->find(ids[i].other)};
  };
  return appendKeyFields(rows, ids.size(), valuesOf, modelPresent, out);
}

// Fetched once: the one-shot SHA256() looks the algorithm up on every call.
const EVP_MD* sha256() {
  // Stays null if the fetch fails, as it isn't tried again; of() then takes its fallback.
  static const EVP_MD* const kMd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kMd;
}

// The digests of one key's texts, through one context: setting one up
// costs as much as digesting a short text.
class Sha256Hex {
 public:
  Sha256Hex() : context_(EVP_MD_CTX_new()) {}
  ~Sha256Hex() { EVP_MD_CTX_free(context_); }
  Sha256Hex(const Sha256Hex&) = delete;
  Sha256Hex& operator=(const Sha256Hex&) = delete;

  std::string of(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int size = 0;
    if (context_ == nullptr || sha256() == nullptr ||
        EVP_DigestInit_ex2(context_, sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context_, text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context_, digest, &size) != 1) {
      // Reached when the context, the fetch or an EVP step fails. It gives the same digest for the
      // same text, so the key doesn't depend on the route.
      SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(std::size_t{2} * SHA256_DIGEST_LENGTH, '0');
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
      // High half first: byte 0xa7 becomes "a7".
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

std::string keyFieldValue(KeyField field, std::string_view text) {
  std::string scratch;
  return std::string(readField(field, text, &scratch));
}

std::string keyFieldText(const JsonDocument& doc, const JsonValue* base, const KeyFieldRow* rows,
                         std::size_t count, std::size_t* present) {
  std::string out;
  out.reserve(1024);
  const auto valuesOf = [&](std::size_t i) {
    return RowValues{findPath(doc, base, keyPathSteps(rows[i].path)),
                     rows[i].field != KeyField::kScreen
                         ? nullptr
                         : findPath(doc, base, keyPathSteps(rows[i].other ? rows[i].other : ""))};
  };
  bool modelPresent = false;
  *present += appendKeyFields(rows, count, valuesOf, &modelPresent, &out).present;
  return out;
}

DeviceKey deviceKey(const JsonDocument& doc, const JsonValue* base) {
  DeviceKey key;
  key.strength.fields = std::size(kStableKeyFields);
  if (base == nullptr) return key;
  const KeyPaths& table = keyPaths();
  PathFinder finder(table.paths, doc, base);
  const std::string version = std::to_string(kDeviceKeyVersion);
  std::string text;
  text.reserve(1024);
  text.append("quillmar stable device key ").append(version).push_back('\n');
  bool modelPresent = false;
  key.strength = appendKnownFields(kStableKeyFields, table.stable, &finder, &modelPresent, &text);
  if (!modelPresent || key.strength.present < kMinimumKeyFields) return key;
  Sha256Hex digests;
  key.stable = digests.of(text);
  text.clear();
  text.append("quillmar build device key ").append(version).push_back('\n');
  text.append(key.stable).push_back('\n');
  bool unused = false;
  appendKnownFields(kBuildKeyFields, table.build, &finder, &unused, &text);
  key.build = digests.of(text);
  return key;
}

}  // namespace quillmar
