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

struct FieldSteps {
  KeyPathSteps path;
  KeyPathSteps other;
};

std::vector<FieldSteps> fieldSteps(const KeyFieldRow* rows, std::size_t count) {
  std::vector<FieldSteps> steps;
  for (std::size_t i = 0; i < count; ++i) {
    steps.push_back({keyPathSteps(rows[i].path),
                     rows[i].other == nullptr ? KeyPathSteps() : keyPathSteps(rows[i].other)});
  }
  return steps;
}

const std::vector<FieldSteps>& stableSteps() {
  static const std::vector<FieldSteps> kSteps =
      fieldSteps(kStableKeyFields, std::size(kStableKeyFields));
  return kSteps;
}

const std::vector<FieldSteps>& buildSteps() {
  static const std::vector<FieldSteps> kSteps =
      fieldSteps(kBuildKeyFields, std::size(kBuildKeyFields));
  return kSteps;
}

void appendScreen(const JsonDocument& doc, const JsonValue* base, const FieldSteps& steps,
                  std::size_t* present, std::string* out) {
  std::string_view width;
  std::string_view height;
  const FieldState w = fieldText(findPath(doc, base, steps.path), &width);
  const FieldState h = fieldText(findPath(doc, base, steps.other), &height);
  if (w != FieldState::kText || h != FieldState::kText) {
    appendField("screen",
                w == FieldState::kOddType || h == FieldState::kOddType ? FieldState::kOddType
                                                                       : FieldState::kAbsent,
                {}, out);
    return;
  }
  // Decimal texts of the same length compare as numbers.
  const bool swap =
      width.size() > height.size() || (width.size() == height.size() && width > height);
  const std::string sides =
      std::string(swap ? height : width) + "x" + std::string(swap ? width : height);
  appendField("screen", FieldState::kText, sides, out);
  ++*present;
}

// Fetched once: the one-shot SHA256() looks the algorithm up on every call.
const EVP_MD* sha256() {
  static const EVP_MD* const kMd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kMd;
}

std::string hexDigest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  if (sha256() == nullptr ||
      EVP_Digest(text.data(), text.size(), digest, &size, sha256(), nullptr) != 1) {
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xf]);
  }
  return hex;
}

}  // namespace

std::string keyFieldText(const JsonDocument& doc, const JsonValue* base, const KeyFieldRow* rows,
                         std::size_t count, std::size_t* present) {
  std::string out;
  out.reserve(1024);
  std::vector<FieldSteps> own;
  const std::vector<FieldSteps>& steps = rows == kStableKeyFields ? stableSteps()
                                         : rows == kBuildKeyFields
                                             ? buildSteps()
                                             : (own = fieldSteps(rows, count));
  for (std::size_t i = 0; i < count; ++i) {
    const KeyFieldRow& row = rows[i];
    if (row.field == KeyField::kScreen) {
      appendScreen(doc, base, steps[i], present, &out);
      continue;
    }
    std::string_view text;
    const FieldState state = fieldText(findPath(doc, base, steps[i].path), &text);
    if (state == FieldState::kText) ++*present;
    appendField(row.path, state, text, &out);
  }
  return out;
}

DeviceKey deviceKey(const JsonDocument& doc, const JsonValue* base) {
  DeviceKey key;
  if (base == nullptr) return key;
  std::size_t present = 0;
  const std::string stableText =
      keyFieldText(doc, base, kStableKeyFields, std::size(kStableKeyFields), &present);
  if (present == 0) return key;
  const std::string version = std::to_string(kDeviceKeyVersion);
  key.stable = hexDigest("quillmar stable device key " + version + "\n" + stableText);
  std::size_t buildPresent = 0;
  key.build = hexDigest(
      "quillmar build device key " + version + "\n" + key.stable + "\n" +
      keyFieldText(doc, base, kBuildKeyFields, std::size(kBuildKeyFields), &buildPresent));
  return key;
}

}  // namespace quillmar
