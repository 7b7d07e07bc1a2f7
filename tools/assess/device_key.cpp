#include "tools/assess/device_key.h"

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

void appendScreen(const JsonDocument& doc, const JsonValue* base, const KeyFieldRow& row,
                  std::size_t* present, std::string* out) {
  std::string_view width;
  std::string_view height;
  const FieldState w = fieldText(doc.find(base, row.path), &width);
  const FieldState h = fieldText(doc.find(base, row.other), &height);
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

std::string hexDigest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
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
  for (std::size_t i = 0; i < count; ++i) {
    const KeyFieldRow& row = rows[i];
    if (row.field == KeyField::kScreen) {
      appendScreen(doc, base, row, present, &out);
      continue;
    }
    std::string_view text;
    const FieldState state = fieldText(doc.find(base, row.path), &text);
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
