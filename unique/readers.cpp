#include "unique/readers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "unique/chunked_text.h"
#include "unique/unique_fd.h"

namespace quillmar {
namespace {

// fgets() buffer size of files: a chunk holds at most one byte less.
constexpr size_t kFileChunkSize = 512;

}  // namespace

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) != -1; }

std::string readFileText(const std::string& path) {
  if (path.empty()) return {};
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return {};
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  ChunkedText text(kFileChunkSize);
  char buffer[8192];
  size_t total = 0;
  while (total < kFileReadCap) {
    size_t wanted = std::min(sizeof buffer, kFileReadCap - total);
    ssize_t count = read(file.get(), buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<size_t>(count);
    text.append(buffer, static_cast<size_t>(count));
  }
  std::string result = text.take();
  dropTrailingNewline(result);
  return result;
}

std::string readProcessCmdline(const std::string& pidText) {
  if (pidText.empty()) return {};
  return readFileText("/proc/" + pidText + "/cmdline");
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
