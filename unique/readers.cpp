#include "unique/readers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "unique/chunked_text.h"
#include "unique/unique_fd.h"

namespace quillmar {
namespace {

// fgets() buffer size of files: a chunk holds at most one byte less.
constexpr size_t kFileChunkSize = 512;

}  // namespace

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) != -1; }

namespace {

// The file's bytes as they are, up to kFileReadCap; false when it cannot be
// opened or is not a regular file. `sink` takes each piece read.
template <typename Sink>
bool readFileBytes(const std::string& path, Sink&& sink) {
  if (path.empty()) return false;
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return false;
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  char buffer[8192];
  size_t total = 0;
  while (total < kFileReadCap) {
    size_t wanted = std::min(sizeof buffer, kFileReadCap - total);
    ssize_t count = read(file.get(), buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<size_t>(count);
    sink(buffer, static_cast<size_t>(count));
  }
  return true;
}

}  // namespace

std::string readFileText(const std::string& path) {
  ChunkedText text(kFileChunkSize);
  readFileBytes(path, [&](const char* data, size_t size) { text.append(data, size); });
  std::string result = text.take();
  dropTrailingNewline(result);
  return result;
}

// The arguments are NUL-separated: the first one is the name, however long
// the others are.
std::string readProcessCmdline(const std::string& pidText) {
  if (pidText.empty()) return {};
  std::string name;
  bool ended = false;
  readFileBytes("/proc/" + pidText + "/cmdline", [&](const char* data, size_t size) {
    if (ended) return;
    const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
    name.append(data, nul != nullptr ? static_cast<size_t>(nul - data) : size);
    ended = nul != nullptr;
  });
  dropTrailingNewline(name);
  return name;
}

namespace {

std::string formatPid(pid_t pid) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(pid));
  return buffer;
}

}  // namespace

std::string currentPidText() { return formatPid(getpid()); }

std::string parentPidText() { return formatPid(getppid()); }

}  // namespace quillmar
