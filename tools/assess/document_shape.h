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
  kBase64Array,  // 1 to maxItems strings of padded standard Base64, within maxLength
  kOneOf,        // one of `alternatives`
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
  std::size_t maxItems = 0;
  std::vector<Shape> alternatives;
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

// A fixed set of key paths, each with the id of the path less its last key,
// so that the paths of a document can share the search of their prefixes.
class KnownPaths {
 public:
  // The id of path, added with its prefixes when new.
  std::size_t add(std::string_view path);
  std::size_t size() const { return steps_.size(); }
  const KeyPathSteps& steps(std::size_t id) const { return steps_[id]; }
  // kNoPosition when the path is one key of the base object.
  std::size_t prefix(std::size_t id) const { return prefixes_[id]; }

 private:
  std::vector<std::string> paths_;
  std::vector<KeyPathSteps> steps_;
  std::vector<std::size_t> prefixes_;
};

// The values of one document at known paths, each path searched once;
// the same values as findPath.
class PathFinder {
 public:
  PathFinder(const KnownPaths& paths, const JsonDocument& doc, const JsonValue* base)
      : paths_(paths), doc_(doc), base_(base), found_(paths.size()), done_(paths.size()) {}

  const JsonValue* find(std::size_t id);

 private:
  const KnownPaths& paths_;
  const JsonDocument& doc_;
  const JsonValue* base_;
  std::vector<const JsonValue*> found_;
  std::vector<unsigned char> done_;
};

// The base object of a parsed document: the root's "data" when that is an
// object with "device" (an outer object), else the root; null when the
// root is not an object. The shape check, the signals and the keys all
// read this one.
const JsonValue* documentBase(const JsonDocument& doc);

// The document is the base object, or an outer object that holds it as
// "data" (and no "device" beside it). Errors as "key.path: why", repeated
// keys first, at most maxErrors of them (then one more that says how many
// were left out). True when there are none.
bool checkDocumentShape(const JsonDocument& doc, std::size_t maxErrors,
                        std::vector<std::string>* errors);

// JSON Schema 2020-12 of the document, with a line break at the end.
std::string documentSchemaText();

}  // namespace quillmar
