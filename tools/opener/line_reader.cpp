#include "tools/opener/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar {

LineReader::LineReader(int fd, std::size_t maxLine)
    : fd_(fd), maxLine_(maxLine), buffer_(1 << 16) {}

bool LineReader::fill() {
  begin_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = std::strerror(errno);
    eof_ = true;
    return false;
  }
}

bool LineReader::next(std::string* line, bool* overlong) {
  line->clear();
  *overlong = false;
  bool any = false;
  std::size_t total = 0;
  char last = '\0';
  for (;;) {
    if (begin_ == end_ && (eof_ || !fill())) break;
    any = true;
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
    if (!*overlong && line->size() + take <= maxLine_) {
      line->append(start, take);
    } else if (!*overlong) {
      *overlong = true;
      line->clear();
    }
    total += take;
    if (take > 0) last = start[take - 1];
    begin_ += take;
    if (newline) {
      ++begin_;
      break;
    }
  }
  if (!any) return false;
  if (last == '\r') --total;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  lineBytes_ = total;
  return true;
}

}  // namespace quillmar
