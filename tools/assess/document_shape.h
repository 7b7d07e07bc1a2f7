// The shape of an opened document: the fixed keys, their types and value
// forms, what may be absent and where the app's own map entries may appear.
// Built from the library's row tables; docs/document.schema.json is printed
// from it, and checkDocumentShape checks a document against the same rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/assess/json_reader.h"

namespace quillmar {

enum class ShapeForm {
  kText,         // a string, within minLength and maxLength
  kDecimal,      // decimal text, "-1" when the reader failed
  kConstant,     // exactly `constant`
  kEnum,         // one of `names`
  kTime,         // "YYYY-mm-dd HH:MM:SS#seconds.nanoseconds"
  kRange,        // a text holding "-"
  kCheckObject,  // `names` each "1", "0" or "-1"; optional "evidence" texts
  kNamedTexts,   // `names` each a string, nothing else
  kTextMap,      // any keys, string values
  kTextArray,    // strings
  kAnyObject,    // any object
  kObject,       // `members`; other keys only when openMembers
};

struct ShapeMember;

struct Shape {
  ShapeForm form = ShapeForm::kText;
  bool placeholder = false;  // "$unknown" may stand in its place
  std::size_t minLength = 0;
  std::size_t maxLength = 0;  // 0: no bound
  std::string constant;
  std::vector<std::string> names;
  std::vector<ShapeMember> members;
  bool openMembers = false;
};

struct ShapeMember {
  std::string key;
  bool required = false;
  Shape shape;
};

inline constexpr const char* kPlaceholder = "$unknown";
inline constexpr std::size_t kMaxEvidenceItems = 16;
inline constexpr std::size_t kMaxEvidenceLength = 120;

// The base object's shape, "device" and "unique" among its members.
const Shape& baseShape();

// A dotted key path with the position each key has in a document the
// library made, so that finding it costs no search there.
struct KeyPathSteps {
  std::vector<std::string> keys;
  std::vector<std::size_t> positions;  // kNoPosition where the shape fixes none
};

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

KeyPathSteps keyPathSteps(std::string_view path);

// The value at the path from the base object, or null.
const JsonValue* findPath(const JsonDocument& doc, const JsonValue* base,
                          const KeyPathSteps& steps);

// The document is the base object, or an outer object that holds it as
// "data". Errors as "key.path: why", at most maxErrors of them (then one more that
// says how many were left out). True when there are none.
bool checkDocumentShape(const JsonDocument& doc, std::size_t maxErrors,
                        std::vector<std::string>* errors);

// JSON Schema 2020-12 of the document, with a line break at the end.
std::string documentSchemaText();

}  // namespace quillmar
