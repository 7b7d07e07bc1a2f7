#include "unique/readers.h"

#include <errno.h>
#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__ANDROID__)
#include <android/api-level.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quillmar {
namespace {

// fgets() buffer sizes: a chunk holds at most one byte less.
constexpr size_t kFileChunkSize = 512;
constexpr size_t kOutputChunkSize = 128;

constexpr long long kNsPerMs = 1000000;
// How long a killed child may take to exit before it is left behind.
constexpr long long kKillGraceNs = 100 * kNsPerMs;
// Without a pid descriptor, exits are polled with pauses that grow to this.
constexpr long long kFirstExitPauseNs = 50000;
constexpr long long kLongestExitPauseNs = 5 * kNsPerMs;
// The new child runs on this much of the caller's stack until it execs.
constexpr size_t kChildStackSize = size_t{32} * 1024;

// The kernel's signal numbers and signal sets, as its rt_ calls take them on
// every ABI we build for.
constexpr int kKernelSignalCount = 64;
constexpr size_t kKernelSigsetSize = kKernelSignalCount / 8;
using KernelSigset = uint64_t;
constexpr KernelSigset signalBit(int signalNumber) { return KernelSigset{1} << (signalNumber - 1); }

// The kernel's sigaction, as words. Its layout differs between ABIs (4- or
// 8-byte fields, a restorer or none), but on ours the handler is the first
// word, and an all-zero action is SIG_DFL with no flags and an empty mask;
// 64 bytes hold any of them, so the kernel never writes past an old action.
struct KernelSigaction {
  uintptr_t words[64 / sizeof(uintptr_t)] = {};
  uintptr_t handler() const { return words[0]; }
};
constexpr uintptr_t kKernelDefault = 0;  // SIG_DFL
constexpr uintptr_t kKernelIgnore = 1;   // SIG_IGN

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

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
  int release() { return std::exchange(fd_, -1); }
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

// A descriptor that becomes readable when the child exits (Linux 5.3 and
// later); -1 where there is none, and exits are polled instead.
int openPidFd(pid_t pid) {
#if defined(SYS_pidfd_open)
#if defined(__ANDROID__)
  // The seccomp filter of app processes kills the app for this call before
  // Android 11.
  if (android_get_device_api_level() >= 30) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  return -1;
#else
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
#else
  (void)pid;
  return -1;
#endif
}

// Where to look for a program: the name itself when it holds a slash, else
// each PATH entry in turn, as execvp() would.
std::vector<std::string> programCandidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : _PATH_DEFPATH;
  std::vector<std::string> candidates;
  size_t start = 0;
  for (;;) {
    size_t colon = entries.find(':', start);
    std::string directory = entries.substr(start, colon - start);
    candidates.push_back((directory.empty() ? std::string(".") : directory) + "/" + program);
    if (colon == std::string::npos) return candidates;
    start = colon + 1;
  }
}

// What the new child needs, prepared by the parent: the child shares the
// parent's memory until it execs, so it allocates nothing and takes no lock.
struct SpawnPlan {
  std::vector<std::string> candidateText;
  std::vector<const char*> candidateList;
  std::vector<char*> argvList;
  // What the child reads: null-terminated arrays.
  const char* const* candidates = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int outputFd = -1;
  pid_t group = 0;             // the group to join; 0 for a group of its own
  KernelSigset toDefault = 0;  // signals the child sets back to their defaults
};

// The signals that have a handler here, and SIGPIPE and SIGCHLD, which the
// child starts with at their defaults whatever the app has set. Asked of the
// kernel itself: in an app, sigaction() may be a signal-chaining library's,
// which answers with the app's handler where the kernel calls its own.
KernelSigset signalsToDefault() {
  KernelSigset signals = 0;
  for (int signalNumber = 1; signalNumber <= kKernelSignalCount; ++signalNumber) {
    KernelSigaction action;
    if (syscall(SYS_rt_sigaction, signalNumber, nullptr, &action, kKernelSigsetSize) != 0) {
      continue;
    }
    bool alwaysDefault = signalNumber == SIGPIPE || signalNumber == SIGCHLD;
    if (action.handler() != kKernelDefault &&
        (action.handler() != kKernelIgnore || alwaysDefault)) {
      signals |= signalBit(signalNumber);
    }
  }
  return signals;
}

void prepareSpawnPlan(const CommandArgs& args, int outputFd, pid_t group, SpawnPlan& plan) {
  plan.candidateText = programCandidates(args.front());
  for (const std::string& candidate : plan.candidateText) {
    plan.candidateList.push_back(candidate.c_str());
  }
  plan.candidateList.push_back(nullptr);
  for (const std::string& arg : args) plan.argvList.push_back(const_cast<char*>(arg.c_str()));
  plan.argvList.push_back(nullptr);
  plan.candidates = plan.candidateList.data();
  plan.argv = plan.argvList.data();
  plan.envp = environ;
  plan.outputFd = outputFd;
  plan.group = group;
  plan.toDefault = signalsToDefault();
}

// The child until exec: no handler of the app may run in it, so the
// signals of its plan go back to their defaults while all are blocked. The
// child joins its group, reads /dev/null and writes into the pipe; standard
// error is shared. Signal settings are changed by system calls, not through
// the C library: an app's sigaction() may be interposed by a library that
// keeps handlers in tables of its own, in the memory this child shares with
// the app, where a change would reach the app instead of the child.
__attribute__((no_sanitize("address"))) int runChild(void* argument) {
  const SpawnPlan& plan = *static_cast<const SpawnPlan*>(argument);
  const KernelSigaction defaults;
  for (int signalNumber = 1; signalNumber <= kKernelSignalCount; ++signalNumber) {
    if ((plan.toDefault & signalBit(signalNumber)) == 0) continue;
    syscall(SYS_rt_sigaction, signalNumber, &defaults, nullptr, kKernelSigsetSize);
  }
  if (plan.group == 0 || setpgid(0, plan.group) != 0) setpgid(0, 0);
  if (dup2(plan.outputFd, STDOUT_FILENO) < 0) _exit(127);
  int input = open("/dev/null", O_RDONLY);
  if (input < 0) _exit(127);
  if (input != STDIN_FILENO) {
    dup2(input, STDIN_FILENO);
    close(input);
  }
  const KernelSigset none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
  for (const char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
    execve(*candidate, plan.argv, plan.envp);
  }
  _exit(127);
}

// The anchor makes its own group before it exits, so the group is there,
// led by a zombie, when the caller resumes.
__attribute__((no_sanitize("address"))) int runAnchor(void*) {
  setpgid(0, 0);
  _exit(0);
}

void reap(pid_t pid, int options) {
  while (waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
  }
}

// Runs `entry` in a child as vfork() does, with every signal blocked until
// the child has reset them; this thread waits until the child execs or exits,
// so the two never run at once on the same memory and thread registers.
// Through a signal-chaining library the block may leave the signals it claims
// open; those are faults of the thread itself (SIGSEGV, SIGBUS, ...), which
// no one sends to a child that has just been started.
pid_t cloneChild(int (*entry)(void*), void* argument, int exitSignal) {
  alignas(16) char stack[kChildStackSize];
  sigset_t all;
  sigfillset(&all);
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = clone(entry, stack + sizeof stack, CLONE_VM | CLONE_VFORK | exitSignal, argument);
  int spawnError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = spawnError;
  return pid;
}

// The anchor of a command's process group: a child that makes a new group,
// leads it, and exits at once. It signals no one when it exits, so neither
// SIGCHLD set to SIG_IGN nor an app that reaps every child takes it away;
// until this code reaps it, the group's id belongs to no other process, and
// the command and whatever it leaves in the group can be killed by that id.
// -1 with EINVAL where the kernel refuses such a child (user-mode emulators
// do): the command then leads its own group.
pid_t spawnAnchor() {
  pid_t pid = cloneChild(runAnchor, nullptr, 0);
  // Changes nothing after a true vfork; an emulated one may return before
  // the anchor has made its group.
  if (pid > 0 && setpgid(pid, pid) != 0) {
    reap(pid, __WALL);
    return -1;
  }
  return pid;
}

pid_t spawnChild(const SpawnPlan& plan) {
  return cloneChild(runChild, const_cast<SpawnPlan*>(&plan), SIGCHLD);
}

enum class ExitState { kRunning, kExited, kGone };

// Looks without reaping. kGone: someone else reaped the child (SIGCHLD
// ignored, or the app reaps every child).
ExitState peekExit(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid ? ExitState::kExited : ExitState::kRunning;
    }
    if (errno != EINTR) return ExitState::kGone;
  }
}

}  // namespace

enum class ChildPhase {
  kQueued,
  kReading,  // output open
  kExiting,  // output ended, waiting for the child's own exit
  kDying,    // killed, waiting a short while for it to exit
  kEnded,
};

struct CommandChild {
  CommandArgs args;
  ChildPhase phase = ChildPhase::kQueued;
  pid_t pid = -1;
  bool soon = false;
  pid_t anchor = -1;
  UniqueFd output;
  UniqueFd pidFd;
  long long deadlineNs = 0;
  long long nextExitCheckNs = 0;
  long long exitPauseNs = kFirstExitPauseNs;
  size_t outputSize = 0;
  ChunkedText text{kOutputChunkSize};
  bool succeeded = false;
  std::string result;
};

namespace {

// Kills the command's group, only while its id is known to be the
// command's: while the anchor is unreaped, or else while the command itself,
// the group's leader, is seen unreaped.
void killGroup(const CommandChild& child) {
  if (child.anchor > 0) {
    killpg(child.anchor, SIGKILL);
  } else if (peekExit(child.pid) != ExitState::kGone) {
    killpg(child.pid, SIGKILL);
  }
}

void endChild(CommandChild& child, bool succeeded) {
  child.output.reset();
  child.pidFd.reset();
  if (child.anchor > 0) reap(child.anchor, __WALL);
  child.anchor = -1;
  child.phase = ChildPhase::kEnded;
  child.succeeded = succeeded;
  if (!succeeded) return;
  child.result = child.text.take();
  dropTrailingNewline(child.result);
}

// Kills the command by its id, for one that left its group, and by group.
// The id is signalled only while the child is seen unreaped.
void killChild(CommandChild& child, long long now) {
  child.output.reset();
  child.phase = ChildPhase::kDying;
  child.deadlineNs = now + kKillGraceNs;
  killGroup(child);
  if (peekExit(child.pid) == ExitState::kGone) {
    endChild(child, false);
    return;
  }
  // A child that may not be signalled (a set-user-id program) is left
  // behind at once rather than waited for.
  if (kill(child.pid, SIGKILL) != 0) endChild(child, false);
}

// The child has exited, or someone else reaped it: whatever it left in its
// group is ended now, and it is reaped.
void finishExited(CommandChild& child, ExitState state) {
  killGroup(child);
  if (state == ExitState::kExited) reap(child.pid, WNOHANG);
  endChild(child, child.phase == ChildPhase::kExiting);
}

void checkExit(CommandChild& child, long long now) {
  if (child.pidFd.get() < 0 && now < child.nextExitCheckNs) return;
  ExitState state = peekExit(child.pid);
  if (state != ExitState::kRunning) {
    finishExited(child, state);
  } else if (child.pidFd.get() < 0) {
    child.nextExitCheckNs = now + child.exitPauseNs;
    child.exitPauseNs = std::min(child.exitPauseNs * 2, kLongestExitPauseNs);
  }
}

void readOutput(CommandChild& child, long long now) {
  char buffer[16384];
  for (;;) {
    ssize_t count = read(child.output.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    if (count <= 0) break;  // end of output; a read error ends it too
    child.outputSize += static_cast<size_t>(count);
    if (child.outputSize > kCommandOutputCap) {
      killChild(child, now);
      return;
    }
    child.text.append(buffer, static_cast<size_t>(count));
  }
  child.output.reset();
  child.phase = ChildPhase::kExiting;
  child.nextExitCheckNs = now;
  checkExit(child, now);
}

bool waitsForExit(const CommandChild& child) {
  return child.phase == ChildPhase::kExiting || child.phase == ChildPhase::kDying;
}

bool startChild(CommandChild& child, long long now, long long batchDeadlineNs, bool& anchors) {
  if (child.args.empty() || child.args.front().empty()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (!moveAboveStdio(readEnd) || !moveAboveStdio(writeEnd)) return false;
  if (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return false;

  if (anchors) {
    child.anchor = spawnAnchor();
    if (child.anchor < 0 && errno == EINVAL) anchors = false;
  }
  SpawnPlan plan;
  prepareSpawnPlan(child.args, writeEnd.get(), std::max(child.anchor, 0), plan);
  child.pid = spawnChild(plan);
  writeEnd.reset();
  if (child.pid < 0) return false;
  // An emulated vfork may return before the child has joined its group.
  setpgid(child.pid, child.anchor > 0 ? child.anchor : child.pid);
  child.pidFd.reset(openPidFd(child.pid));
  child.output.reset(readEnd.release());
  child.phase = ChildPhase::kReading;
  child.deadlineNs = std::min(now + kCommandTimeLimitMs * kNsPerMs, batchDeadlineNs);
  return true;
}

// What one round of the loop waits for.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<CommandChild*> owners;
  long long wakeNs = 0;
};

void addPoll(CommandChild& child, PollSet& polls) {
  if (child.phase == ChildPhase::kEnded || child.phase == ChildPhase::kQueued) return;
  polls.wakeNs = std::min(polls.wakeNs, child.deadlineNs);
  int fd = child.phase == ChildPhase::kReading ? child.output.get() : child.pidFd.get();
  if (fd >= 0) {
    polls.fds.push_back({fd, POLLIN, 0});
    polls.owners.push_back(&child);
  } else {
    polls.wakeNs = std::min(polls.wakeNs, child.nextExitCheckNs);
  }
}

void handleReady(CommandChild& child, long long now) {
  if (child.phase == ChildPhase::kReading) {
    readOutput(child, now);
  } else if (waitsForExit(child)) {
    checkExit(child, now);
  }
}

void handleDue(CommandChild& child, long long now) {
  if (waitsForExit(child)) checkExit(child, now);
  if (child.phase == ChildPhase::kEnded || child.phase == ChildPhase::kQueued) return;
  if (now < child.deadlineNs) return;
  if (child.phase == ChildPhase::kDying) {
    endChild(child, false);  // would not die: left behind unreaped
  } else {
    killChild(child, now);
  }
}

}  // namespace

CommandBatch::CommandBatch() = default;

CommandBatch::~CommandBatch() {
  long long now = monotonicNs();
  for (const std::unique_ptr<CommandChild>& child : children_) {
    if (child->phase == ChildPhase::kQueued) endChild(*child, false);
    if (child->phase == ChildPhase::kReading || child->phase == ChildPhase::kExiting) {
      killChild(*child, now);
    }
  }
  while (!allEnded()) step(true);
}

size_t CommandBatch::add(CommandArgs command, bool soon) {
  children_.push_back(std::make_unique<CommandChild>());
  children_.back()->args = std::move(command);
  children_.back()->soon = soon;
  startQueued(monotonicNs());
  return children_.size() - 1;
}

void CommandBatch::advance() { step(false); }

void CommandBatch::waitOnce() { step(true); }

void CommandBatch::finish() {
  while (!allEnded()) step(true);
}

std::string CommandBatch::output(size_t index) const {
  if (index >= children_.size() || !children_[index]->succeeded) return {};
  return children_[index]->result;
}

bool CommandBatch::ended(size_t index) const {
  return index < children_.size() && children_[index]->phase == ChildPhase::kEnded;
}

bool CommandBatch::allEnded() const {
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child->phase == ChildPhase::kEnded; });
}

void CommandBatch::startQueued(long long now) {
  size_t running = 0;
  for (const std::unique_ptr<CommandChild>& child : children_) {
    if (child->phase != ChildPhase::kQueued && child->phase != ChildPhase::kEnded) ++running;
  }
  for (bool soon : {true, false}) {
    for (const std::unique_ptr<CommandChild>& child : children_) {
      if (child->phase != ChildPhase::kQueued || child->soon != soon) continue;
      if (started_ && now >= deadlineNs_) {
        endChild(*child, false);
        continue;
      }
      if (running >= kMaxRunningCommands) return;
      if (!started_) {
        started_ = true;
        deadlineNs_ = now + kBatchTimeLimitMs * kNsPerMs;
      }
      if (startChild(*child, now, deadlineNs_, anchors_)) {
        ++running;
      } else {
        endChild(*child, false);
      }
    }
  }
}

// One round of the loop: waits (when asked) for output, an exit or the
// nearest deadline, then handles everything that is due.
void CommandBatch::step(bool wait) {
  long long now = monotonicNs();
  startQueued(now);
  if (allEnded()) return;
  PollSet polls;
  polls.wakeNs = now + kCommandTimeLimitMs * kNsPerMs;
  for (const std::unique_ptr<CommandChild>& child : children_) addPoll(*child, polls);
  long long waitNs = wait ? std::max(0LL, polls.wakeNs - now) : 0;
  timespec timeout{static_cast<time_t>(waitNs / 1000000000LL),
                   static_cast<long>(waitNs % 1000000000LL)};
  int ready = ppoll(polls.fds.data(), polls.fds.size(), &timeout, nullptr);
  now = monotonicNs();
  for (size_t i = 0; ready > 0 && i < polls.fds.size(); ++i) {
    if (polls.fds[i].revents != 0) handleReady(*polls.owners[i], now);
  }
  for (const std::unique_ptr<CommandChild>& child : children_) handleDue(*child, now);
  startQueued(now);
}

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

std::string runCommand(const CommandArgs& command) {
  CommandBatch batch;
  size_t index = batch.add(command);
  batch.finish();
  return batch.output(index);
}

std::vector<std::string> runCommands(const std::vector<CommandArgs>& commands) {
  CommandBatch batch;
  for (const CommandArgs& command : commands) batch.add(command);
  batch.finish();
  std::vector<std::string> outputs;
  outputs.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) outputs.push_back(batch.output(i));
  return outputs;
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
