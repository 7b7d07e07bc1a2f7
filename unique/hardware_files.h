// Identification text of hardware components under /proc and /sys, over the
// paths of their "unique" rows.
#pragma once

#include <initializer_list>
#include <string>

namespace quillmar {

// "flash": the "name" text followed directly by the "manfid" text of the
// first card directory (given with its trailing "/") that exists; empty when
// none does.
std::string readFirstCardId(std::initializer_list<std::string> cardDirectories);

// "touch": the first file's text, or when that is empty, the second's.
std::string readFirstFileText(const char* firstPath, const char* secondPath);

}  // namespace quillmar
