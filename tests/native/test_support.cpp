#include "tests/native/test_support.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "unique/readers.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMAR_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMAR_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(QUILLMAR_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillmar::testing {
namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// The process state letter of /proc/<pid>/stat, or 0 when there is none.
char processState(pid_t pid) {
  std::string stat = readFileText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillmar-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Make every directory searchable again before removing, in case a test
  // took the permissions away.
  chmod(path_.c_str(), 0700);
  nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  wasSet_ = old != nullptr;
  if (wasSet_) saved_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (wasSet_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string pathWithFirst(const std::string& directory) {
  const char* path = std::getenv("PATH");
  return directory + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

int openDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

int threadCount() {
  std::string status = readFileText("/proc/self/status");
  size_t at = status.find("\nThreads:");
  if (at == std::string::npos) return 1;
  int count = std::atoi(status.c_str() + at + 9);
  return count > 0 ? count : 1;
}

bool hasNoChildren() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

std::string resultInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result = body();
    bool written =
        write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    result.append(buffer, static_cast<size_t>(count));
  }
  close(fds[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result;
}

std::string resultAsUser(uid_t uid, const std::function<std::string()>& body) {
  return resultInChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      return std::string("cannot switch user");
    }
    return body();
  });
}

bool leaksFound() {
#if defined(QUILLMAR_TEST_LEAK_CHECK)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

bool processEnds(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    char state = processState(pid);
    if (state == 0 || state == 'Z' || state == 'X') return true;
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace quillmar::testing
