// Base64 text as a request parameter carries it.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// Decodes standard ("+/") or URL-safe ("-_") Base64, with or without "="
// padding; spaces, tabs and line breaks are skipped. Returns false for any
// other character, misplaced padding or a length that cannot be Base64.
bool decodeBase64(std::string_view text, std::string* bytes);

}  // namespace quillmar
