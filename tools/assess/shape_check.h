// The check of an opened document against its shape (document_shape.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/assess/json_reader.h"

namespace quillmar {

// The document is the base object, or an outer object that holds it as
// "data" (and no "device" beside it). Errors as "key.path: why", repeated
// keys first, at most maxErrors of them (then one more that says how many
// were left out). True when there are none.
bool checkDocumentShape(const JsonDocument& doc, std::size_t maxErrors,
                        std::vector<std::string>* errors);

}  // namespace quillmar
