#include "fuzz/text/reader_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/text/check.h"

namespace quillmar::fuzz {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmar-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(path_.data()) != nullptr, "mkdtemp %s: %s", path_.c_str(),
               std::strerror(errno));
    file_ = path_ + "/input";
  }
  ~ScratchDir() {
    unlink(file_.c_str());
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& file() const { return file_; }

 private:
  std::string path_;
  std::string file_;
};

}  // namespace

std::string chunkedReadModel(const std::string& bytes, size_t bufferSize) {
  std::string text;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = std::min(bytes.size(), start + bufferSize - 1);
    size_t newline = bytes.find('\n', start);
    if (newline != std::string::npos && newline < end) end = newline + 1;
    std::string chunk = bytes.substr(start, end - start);
    text += chunk.substr(0, chunk.find('\0'));
    start = end;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string writeScratchFile(const std::string& bytes) {
  static ScratchDir dir;
  int fd = open(dir.file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, "open %s: %s", dir.file().c_str(), std::strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    FUZZ_CHECK(count > 0, "write %s: %s", dir.file().c_str(), std::strerror(errno));
    written += static_cast<size_t>(count);
  }
  close(fd);
  return dir.file();
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 2048; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return bytes.size() > 2048 ? out + "..." : out;
}

}  // namespace quillmar::fuzz
