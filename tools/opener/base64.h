// Base64 text as a request parameter carries it.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// Decodes standard ("+/") or URL-safe ("-_") Base64, with or without "="
// padding; spaces, tabs and line breaks are skipped. Returns false for any
// other character, misplaced padding or a length that cannot be Base64.
bool decodeBase64(std::string_view text, std::string* bytes);

// Raw bytes that are Base64 text of a payload's size: all Base64 digits,
// padding and whitespace, decoding to at least one RSA block.
bool looksLikeBase64(std::string_view bytes);

// Said after the reason of a raw payload that failed and looksLikeBase64.
inline constexpr const char* kBase64Hint = " (the payload looks like Base64 text: use --base64)";

}  // namespace quillmar
