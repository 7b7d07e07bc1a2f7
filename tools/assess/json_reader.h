// A bounded JSON reader for opened documents: the whole text becomes one
// flat array of values, strings decoded once. It never throws on bad input;
// a text that is not JSON, or passes a bound, gives an error instead.
//
//   JsonDocument doc;
//   if (!doc.parse(text, JsonLimits{})) log(doc.error());
//   const JsonValue* model = doc.find(doc.root(), "unique.br_list.model");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct JsonLimits {
  std::size_t maxBytes = std::size_t{16} << 20;
  std::size_t maxDepth = 32;
  std::size_t maxValues = std::size_t{1} << 18;
};

enum class JsonType : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

inline constexpr std::uint32_t kNoValue = 0xffffffffu;

struct JsonValue {
  JsonType type = JsonType::kNull;
  bool keyedSlots = false;              // the table of keys is hashed with memberNameHash
  std::uint32_t firstChild = kNoValue;  // arrays and objects
  std::uint32_t nextSibling = kNoValue;
  std::uint32_t childCount = 0;
  std::uint32_t childrenStart = kNoValue;  // an object's children, in order, in childAt
  std::uint32_t slotsStart = kNoValue;     // a large object's table of keys
  std::string_view key;                    // the member's name inside an object
  std::string_view text;                   // a string's decoded text, a number's own text
};

const char* jsonTypeName(JsonType type);

inline constexpr std::size_t kMaxRepeatPaths = 32;
// A key path written for a person: each name cut to kMaxPathName bytes and
// the whole to kMaxPathText, on a character's boundary, "..." where cut.
inline constexpr std::size_t kMaxPathName = 48;
inline constexpr std::size_t kMaxPathText = 160;

// Appends name to a dotted path within those bounds.
void appendPathName(std::string_view name, std::string* path);

// Cuts text to at most max bytes and "...", on a character's boundary.
void cutText(std::string* text, std::size_t max);

// The hash of the member names of an object whose names collide under the
// fast one: SipHash-1-3 under a key the process draws from the OS, so that
// no sender can choose names that collide under it.
std::size_t memberNameHash(std::string_view name);

// Key comparison for short keys, without a call of memcmp.
inline bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

class JsonDocument {
 public:
  // Replaces what the document held. The views of the values point into
  // the document and into text, which must outlive them.
  bool parse(std::string_view text, const JsonLimits& limits);

  const std::string& error() const { return error_; }
  // Keys that occur twice in one object, as dotted paths ("device.model1"),
  // the first kMaxRepeatPaths of them with long names cut; and how many
  // there are in all, each key counted once per object.
  const std::vector<std::string>& duplicateKeys() const { return duplicateKeys_; }
  std::size_t duplicateKeyCount() const { return duplicateKeyCount_; }

  const JsonValue* root() const { return values_.empty() ? nullptr : values_.data(); }
  const JsonValue* firstChild(const JsonValue& value) const { return at(value.firstChild); }
  const JsonValue* nextSibling(const JsonValue& value) const { return at(value.nextSibling); }
  // An object's child at a position, in constant time; null past the end.
  const JsonValue* childAt(const JsonValue& object, std::size_t position) const {
    if (object.type != JsonType::kObject || position >= object.childCount) return nullptr;
    return &values_[children_[object.childrenStart + position]];
  }
  // The member of an object, the first one when a key repeats; null when
  // absent or when the value is not an object.
  const JsonValue* member(const JsonValue* object, std::string_view key) const;
  // Follows a dotted path of member names from value.
  const JsonValue* find(const JsonValue* value, std::string_view path) const;

 private:
  class Parser;
  const JsonValue* at(std::uint32_t index) const {
    return index == kNoValue ? nullptr : &values_[index];
  }

  std::vector<JsonValue> values_;
  std::vector<std::uint32_t> children_;  // each object's children, side by side
  // Each large object's open-addressing table of its keys' value indices,
  // the first one of a repeated key.
  std::vector<std::uint32_t> slots_;
  std::string decoded_;  // reserved to the text's size at its first use
  std::string error_;
  std::vector<std::string> duplicateKeys_;
  std::size_t duplicateKeyCount_ = 0;
};

// True when text is a string value; its text then in *out.
bool jsonString(const JsonValue* value, std::string_view* out);

// Appends text as the inside of a JSON string: quotes, backslashes and
// control characters escaped.
void appendJsonEscaped(std::string_view text, std::string* out);

}  // namespace quillmar
