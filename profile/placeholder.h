// What the document holds in place of a value that could not be had.
#pragma once

namespace quillmar {

inline constexpr char kUnknownPlaceholder[] = "$unknown";

}  // namespace quillmar
