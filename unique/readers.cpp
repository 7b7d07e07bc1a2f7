#include "unique/readers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

// bionic falls back to a full fork() once file actions are set unless it is
// asked for vfork; glibc always uses a vfork-style clone and accepts the flag.
#ifndef POSIX_SPAWN_USEVFORK
#define POSIX_SPAWN_USEVFORK 0
#endif

namespace quillmar {
namespace {

#if defined(__ANDROID__)
constexpr char kShellPath[] = "/system/bin/sh";
#else
constexpr char kShellPath[] = "/bin/sh";
#endif

// fgets() buffer sizes: a chunk holds at most one byte less.
constexpr size_t kFileChunkSize = 512;
constexpr size_t kOutputChunkSize = 128;

// Words the shell gives a meaning of its own (keywords and built-in
// utilities); a line starting with one of them goes to the shell.
constexpr const char* kShellWords[] = {
    ".",        ":",       "alias", "bg",       "break",  "builtin", "case",  "cd",       "command",
    "continue", "do",      "done",  "echo",     "elif",   "else",    "esac",  "eval",     "exec",
    "exit",     "export",  "false", "fc",       "fg",     "fi",      "for",   "function", "getopts",
    "hash",     "if",      "in",    "jobs",     "kill",   "let",     "local", "newgrp",   "print",
    "printf",   "pwd",     "read",  "readonly", "return", "select",  "set",   "shift",    "source",
    "test",     "then",    "time",  "times",    "trap",   "true",    "type",  "typeset",  "ulimit",
    "umask",    "unalias", "unset", "until",    "wait",   "whence",  "while",
};

void dropTrailingNewline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

// Output collected as fgets() with a fixed buffer would give it: the stream
// is cut into chunks that end after a newline or when the buffer is full,
// and only the bytes of a chunk before its first NUL are kept.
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

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// An app may have closed its standard descriptors, so a new pipe can land on
// 0, 1 or 2, where the child's redirections would overwrite it.
bool moveAboveStdio(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  fd.reset(moved);
  return moved >= 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
    attrReady_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attrReady_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard output goes to `outputFd`, standard input comes from /dev/null,
  // standard error is shared. The child leads a new process group, so the
  // whole group can be killed, and starts with no blocked signals and with
  // SIGPIPE and SIGCHLD at their defaults, whatever the app has set.
  bool prepare(int outputFd) {
    if (!actionsReady_ || !attrReady_) return false;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                  POSIX_SPAWN_USEVFORK;
    return posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
               0 &&
           posix_spawnattr_setflags(&attr_, flags) == 0 &&
           posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &noSignals) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &defaults) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actionsReady_ = false;
  bool attrReady_ = false;
};

timespec deadlineAfter(int seconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += seconds;
  return now;
}

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int millisecondsUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                   (deadline.tv_nsec - now.tv_nsec);
  if (left <= 0) return 0;
  return static_cast<int>((left + 999999) / 1000000);
}

// Reads until end of output; false when the deadline passes or the output
// grows past the cap first. A read error ends the output like end of file.
bool readOutput(int fd, const timespec& deadline, ChunkedText& output) {
  char buffer[4096];
  size_t total = 0;
  for (;;) {
    int waitMs = millisecondsUntil(deadline);
    if (waitMs == 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) return false;
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return true;
    total += static_cast<size_t>(count);
    if (total > kCommandOutputCap) return false;
    output.append(buffer, static_cast<size_t>(count));
  }
}

enum class ChildState { kExited, kGone, kRunning };

// A descriptor that becomes readable when the child exits (Linux 5.3 and
// later); -1 where the kernel has none, and waiting falls back to polling.
int openPidFd(pid_t pid) {
#if defined(SYS_pidfd_open)
#if defined(__ANDROID__)
  // Apps may make pidfd_open from Android 11; Android 9 and 10 kill them for it.
  if (android_get_device_api_level() < 30) return -1;
#endif
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits, until the deadline, for the child to exit without reaping it: while
// it is an unreaped zombie its id cannot be reused, so killing its process
// group afterwards reaches no stranger. kGone: someone else reaped it (the
// app ignores SIGCHLD or reaps every child itself).
ChildState waitForExit(pid_t pid, int pidFd, const timespec& deadline) {
  long pauseNs = 50000;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return ChildState::kGone;
    }
    if (info.si_pid == pid) return ChildState::kExited;
    int waitMs = millisecondsUntil(deadline);
    if (waitMs == 0) return ChildState::kRunning;
    if (pidFd >= 0) {
      pollfd entry{pidFd, POLLIN, 0};
      poll(&entry, 1, waitMs);
      continue;
    }
    timespec pause{0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 10000000) pauseNs *= 2;
  }
}

void killAndReap(pid_t pid) {
  killpg(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Ends the child and every process left in its group; true when the output
// ended and the child exited by itself before the deadline.
bool finishChild(pid_t pid, int pidFd, const timespec& deadline, bool outputEnded) {
  ChildState state = outputEnded ? waitForExit(pid, pidFd, deadline) : ChildState::kRunning;
  if (state == ChildState::kGone) return true;
  killAndReap(pid);
  return state == ChildState::kExited;
}

std::string captureOutput(const char* program, const std::vector<std::string>& args,
                          bool searchPath) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (!moveAboveStdio(readEnd) || !moveAboveStdio(writeEnd)) return {};

  SpawnSetup setup;
  if (!setup.prepare(writeEnd.get())) return {};
  pid_t pid = -1;
  int spawned =
      searchPath ? posix_spawnp(&pid, program, setup.actions(), setup.attr(), argv.data(), environ)
                 : posix_spawn(&pid, program, setup.actions(), setup.attr(), argv.data(), environ);
  writeEnd.reset();
  if (spawned != 0) return {};
  // Also set from here, in case the child has not done it yet; it fails
  // harmlessly once the child has exec'd.
  setpgid(pid, pid);
  UniqueFd pidFd(openPidFd(pid));

  timespec deadline = deadlineAfter(kCommandTimeLimitSeconds);
  ChunkedText output(kOutputChunkSize);
  bool outputEnded = readOutput(readEnd.get(), deadline, output);
  readEnd.reset();
  if (!finishChild(pid, pidFd.get(), deadline, outputEnded)) return {};

  std::string text = output.take();
  dropTrailingNewline(text);
  return text;
}

bool isPlainWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("._-/:,=+", c) != nullptr);
}

bool isShellWord(const std::string& word) {
  for (const char* shellWord : kShellWords) {
    if (word == shellWord) return true;
  }
  return false;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return words;
    start = space + 1;
  }
}

std::string formatPid(pid_t pid) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(pid));
  return buffer;
}

}  // namespace

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) != -1; }

std::string readFileText(const std::string& path) {
  if (path.empty()) return {};
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return {};
  std::string text;
  char chunk[kFileChunkSize];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) text.append(chunk);
  std::fclose(file);
  dropTrailingNewline(text);
  return text;
}

bool isPlainCommandLine(const std::string& commandLine) {
  if (commandLine.empty() || commandLine.front() == ' ' || commandLine.back() == ' ' ||
      commandLine.find("  ") != std::string::npos) {
    return false;
  }
  for (char c : commandLine) {
    if (c != ' ' && !isPlainWordChar(c)) return false;
  }
  // A first word holding "=" is a variable assignment to the shell.
  std::string first = commandLine.substr(0, commandLine.find(' '));
  return first.find('=') == std::string::npos && !isShellWord(first);
}

std::string runCommand(const std::string& commandLine) {
  if (isPlainCommandLine(commandLine)) return runCommandArgs(splitWords(commandLine));
  return captureOutput(kShellPath, {"sh", "-c", commandLine}, false);
}

std::string firstCommandOutput(std::initializer_list<const char*> commandLines) {
  std::string output;
  for (const char* commandLine : commandLines) {
    output = runCommand(commandLine);
    if (!output.empty()) break;
  }
  return output;
}

std::string runCommandArgs(const std::vector<std::string>& args) {
  if (args.empty() || args.front().empty()) return {};
  return captureOutput(args.front().c_str(), args, true);
}

std::string readProcessCmdline(const std::string& pidText) {
  if (pidText.empty()) return {};
  return readFileText("/proc/" + pidText + "/cmdline");
}

std::string currentPidText() { return formatPid(getpid()); }

std::string parentPidText() { return formatPid(getppid()); }

}  // namespace quillmar
