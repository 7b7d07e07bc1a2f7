// The shape of an opened document: the fixed keys, their types and value
// forms, what may be absent and where the app's own map entries may appear.
// Built from the library's row tables; the schema (document_schema.h) is
// printed from it, and the shape check (shape_check.h) holds a document to
// the same rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The library's own: the placeholder of a value it could not read
// (kUnknownPlaceholder), the longest property value a read gives whole
// (kPropertyValueLimit).
#include "host/platform.h"
#include "profile/placeholder.h"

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

inline constexpr std::size_t kMaxEvidenceItems = 16;
inline constexpr std::size_t kMaxEvidenceLength = 120;

// The base object's shape, "device" and "unique" among its members.
const Shape& baseShape();

// A shape of that form, all else at its default.
Shape formShape(ShapeForm form);

}  // namespace quillmar
