// The document's JSON Schema, printed from its shape (document_shape.h):
// docs/document.schema.json.
#pragma once

#include <string>

namespace quillmar {

// JSON Schema 2020-12 of the document, with a line break at the end.
std::string documentSchemaText();

}  // namespace quillmar
