// Reads a descriptor line by line, keeping at most a set number of bytes of
// each line; a longer line is read to its end and reported as overlong.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillmar {

class LineReader {
 public:
  LineReader(int fd, std::size_t maxLine);

  // False at the end of the input. A last line without a line break counts;
  // a line's "\r\n" ending is taken off like "\n".
  bool next(std::string* line, bool* overlong);
  // The length of the line that next() returned, without its ending; for an
  // overlong line, the length it had in the input.
  std::size_t lineBytes() const { return lineBytes_; }
  // Set when reading failed; errno's text.
  const std::string& error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::size_t maxLine_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t lineBytes_ = 0;
  std::string error_;
};

}  // namespace quillmar
