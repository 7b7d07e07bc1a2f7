#include "tools/assess/device_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string_view>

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
  if (value->text == kPlaceholder || value->text == "-1") return FieldState::kAbsent;
  *text = trimmed(value->text);
  return FieldState::kText;
}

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

std::string memoryGib(std::string_view kilobytes) {
  if (!isDecimal(kilobytes)) return std::string(kilobytes);
  constexpr unsigned long long kKibPerGib = 1024ULL * 1024ULL;
  const unsigned long long kib = std::stoull(std::string(kilobytes));
  return std::to_string((kib + kKibPerGib - 1) / kKibPerGib) + "GiB";
}

bool isTokenSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

// "FW_Version", "fw-ver", "firmware" all name a firmware's version.
bool namesFirmware(std::string_view key) {
  std::string name;
  for (const char c : key) {
    if (c == '_' || c == '-' || c == '.') continue;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static constexpr std::string_view kNames[] = {
      "fw",       "fwver",           "fwversion",   "fwrev",     "fwid",
      "firmware", "firmwareversion", "firmwarever", "ver",       "version",
      "configid", "cfgid",           "cfgver",      "configver", "configversion"};
  for (const std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// The tokens of a component's text, one space apart, without "fw=0x2a",
// "version:3.1" or "firmware 12" (the name, then its value as the next token).
std::string withoutFirmware(std::string_view text) {
  std::string out;
  bool skipNext = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isTokenSeparator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !isTokenSeparator(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (skipNext) {
      skipNext = false;
      continue;
    }
    const std::size_t split = token.find_first_of("=:");
    if (namesFirmware(token.substr(0, split))) {
      skipNext = split == std::string_view::npos || split + 1 == token.size();
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  return out;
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

// Appends one field; true when it has a text.
bool appendRow(const KeyFieldRow& row, const RowValues& values, std::string* out) {
  if (row.field == KeyField::kScreen) return appendScreen(values, out);
  std::string_view text;
  FieldState state = fieldText(values.value, &text);
  std::string value;
  if (state == FieldState::kText) {
    value = keyFieldValue(row.field, text);
    // A clock of "-" or "-MAX" read no lowest frequency.
    if (row.field == KeyField::kClock && value.empty()) state = FieldState::kAbsent;
  }
  appendField(row.path, state, value, out);
  return state == FieldState::kText;
}

// Appends the canonical text of the rows; valuesOf(i) gives row i's values.
template <typename ValuesOf>
KeyStrength appendKeyFields(const KeyFieldRow* rows, std::size_t count, const ValuesOf& valuesOf,
                            bool* modelPresent, std::string* out) {
  KeyStrength strength;
  strength.fields = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (!appendRow(rows[i], valuesOf(i), out)) continue;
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

std::vector<RowIds> addRows(const KeyFieldRow* rows, std::size_t count, KnownPaths* paths) {
  std::vector<RowIds> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back({paths->add(rows[i].path),
                   rows[i].other == nullptr ? kNoPosition : paths->add(rows[i].other)});
  }
  return ids;
}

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
      SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(std::size_t{2} * SHA256_DIGEST_LENGTH, '0');
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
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
  switch (field) {
    case KeyField::kClock:
      return std::string(text.substr(0, text.find('-')));
    case KeyField::kMemory:
      return memoryGib(text);
    case KeyField::kHardware:
      return withoutFirmware(text);
    case KeyField::kText:
    case KeyField::kScreen:
      break;
  }
  return std::string(text);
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
