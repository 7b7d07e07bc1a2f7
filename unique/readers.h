// Files read whole, with exactly one trailing newline dropped; every failure
// is an empty string.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar {

// A file is read up to this size; the rest is left unread.
inline constexpr size_t kFileReadCap = size_t{1} << 20;

bool pathExists(const std::string& path);
// Regular files only: a FIFO, socket or device node reads as empty text.
std::string readFileText(const std::string& path);
// The first argument of the process's command line, normally its name.
std::string readProcessCmdline(const std::string& pidText);
std::string currentPidText();
std::string parentPidText();

}  // namespace quillmar
