#include "unique/process_start_time.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "unique/system_calls.h"
#include "unique/unique_fd.h"

namespace quillmar {
namespace {

// "/proc/<pid>/stat" into `path`, which holds 32 bytes.
QUILLMAR_ANCHOR_CODE void formatStatPath(pid_t pid, char* path) {
  const char prefix[] = "/proc/";
  char* at = path;
  for (const char* c = prefix; *c != '\0'; ++c) *at++ = *c;
  char digits[12];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(pid); count == 0 || value != 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  while (count > 0) *at++ = digits[--count];
  for (const char* c = "/stat"; *c != '\0'; ++c) *at++ = *c;
  *at = '\0';
}

// /proc/<pid>/stat into `text`, empty when the process is gone; false when
// it could not be looked at (no descriptor free, say), which tells nothing.
bool readStatFile(pid_t pid, std::string& text) {
  char path[32];
  formatStatPath(pid, path);
  UniqueFd stat(open(path, O_RDONLY | O_CLOEXEC));
  if (stat.get() < 0) return errno == ENOENT || errno == ESRCH;
  char buffer[1024];
  for (;;) {
    ssize_t count = read(stat.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno == ESRCH;
    if (count == 0) return true;
    text.append(buffer, static_cast<size_t>(count));
  }
}

// The state letter, field 3 of /proc/<pid>/stat.
char stateField(const std::string& stat) {
  size_t at = stat.rfind(')');
  return at == std::string::npos || at + 2 >= stat.size() ? 'X' : stat[at + 2];
}

}  // namespace

QUILLMAR_ANCHOR_CODE long readStatText(pid_t pid, char* text, size_t size) {
  char path[32];
  formatStatPath(pid, path);
  int stat = static_cast<int>(direct::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (stat < 0) return 0;
  long length = direct::syscall(SYS_read, stat, text, size);
  direct::syscall(SYS_close, stat);
  return length > 0 ? length : 0;
}

std::string startTimeField(const std::string& stat) {
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  for (int field = 2; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return {};
  }
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

bool processEnded(pid_t pid, const std::string& startTime) {
  std::string stat;
  if (!readStatFile(pid, stat)) return false;
  return startTimeField(stat) != startTime || stateField(stat) == 'Z' || stateField(stat) == 'X';
}

}  // namespace quillmar
