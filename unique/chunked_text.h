// Text collected as fgets() with a fixed buffer would give it, and the rule
// that drops one trailing newline: shared by file and command readers.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace quillmar {

inline void dropTrailingNewline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

// The stream is cut into chunks that end after a newline or when the buffer
// is full, and only the bytes of a chunk before its first NUL are kept.
class ChunkedText {
 public:
  explicit ChunkedText(size_t bufferSize) : chunkLimit_(bufferSize - 1) {}

  void append(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      char byte = data[i];
      if (byte == '\0') afterNul_ = true;
      if (!afterNul_) text_.push_back(byte);
      if (byte == '\n' || ++chunkUsed_ == chunkLimit_) {
        chunkUsed_ = 0;
        afterNul_ = false;
      }
    }
  }

  std::string take() { return std::move(text_); }

 private:
  size_t chunkLimit_;
  size_t chunkUsed_ = 0;
  bool afterNul_ = false;
  std::string text_;
};

}  // namespace quillmar
