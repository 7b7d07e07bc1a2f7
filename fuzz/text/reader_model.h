// What a reader returns for given file or output bytes, as fgets() with a
// buffer of `bufferSize` bytes gives it: chunks end after a newline or when
// the buffer is full, each is kept up to its first NUL, and one trailing
// newline is dropped.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar::fuzz {

std::string chunkedReadModel(const std::string& bytes, size_t bufferSize);

// A fresh file holding the bytes, in a directory removed at exit.
std::string writeScratchFile(const std::string& bytes);

std::string printable(const std::string& bytes);

}  // namespace quillmar::fuzz
