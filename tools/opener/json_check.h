// Checks that an opened document can be printed as one --jsonl line: a
// single JSON object (RFC 8259) in UTF-8, and not one that could pass for the
// command's own error records, which are the objects with an "error" member.
#pragma once

#include <string_view>

namespace quillmar {

enum class DocumentCheck {
  kGood,         // one JSON object, whitespace around it allowed
  kNotJson,      // empty, not JSON, more than one value, or not UTF-8
  kNotObject,    // one JSON value of another type
  kErrorMember,  // an object with an "error" member (its name escaped or not)
};

DocumentCheck checkDocument(std::string_view text);

// For messages: "not JSON", "not a JSON object"...
const char* documentCheckName(DocumentCheck check);

}  // namespace quillmar
