#include "unique/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <paths.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__ANDROID__)
#include <android/api-level.h>
#endif

#include <cstdlib>

namespace quillmar {
namespace {

// The new child runs on this much of the caller's stack until it execs.
constexpr size_t kChildStackSize = size_t{32} * 1024;

// The kernel's signal numbers and signal sets, as its rt_ calls take them on
// every ABI we build for.
constexpr int kKernelSignalCount = 64;
constexpr size_t kKernelSigsetSize = kKernelSignalCount / 8;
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

// The child makes its calls as system calls: in an app the C library's
// descriptor functions keep tables (fdsan, fdtrack) and take locks in the
// memory that this child shares with the app until it execs.
[[noreturn]] void childExit(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

// `fd` onto `target`, without close-on-exec.
bool childMove(int fd, int target) { return syscall(SYS_dup3, fd, target, 0) == target; }

// An entry of getdents64(), as the kernel lays it out.
struct DirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// The descriptor number that an entry of /proc/self/fd names; -1 for "."
// and "..".
int descriptorNumber(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  int number = 0;
  for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
  return number;
}

// Without a listing: every number below the descriptor limit.
void closeUpToLimit(int lowest) {
  struct {
    uint64_t current;
    uint64_t maximum;
  } limit{};
  uint64_t highest = 65536;
  if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.current < highest) {
    highest = limit.current;
  }
  for (uint64_t fd = static_cast<uint64_t>(lowest); fd < highest; ++fd) syscall(SYS_close, fd);
}

// Closes what /proc/self/fd lists from `lowest` up; the listing goes by
// number, so closing as it goes skips nothing.
void closeListed(int lowest) {
  int directory = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory < 0) return closeUpToLimit(lowest);
  alignas(8) char buffer[2048];
  long size = 0;
  while ((size = syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      int fd = descriptorNumber(entry->name);
      if (fd >= lowest && fd != directory) syscall(SYS_close, fd);
      at += entry->length;
    }
  }
  syscall(SYS_close, directory);
  if (size < 0) closeUpToLimit(lowest);
}

// The app's descriptors stay with the app: the command gets 0, 1 and 2.
void closeAboveStdio(const SpawnPlan& plan) {
  constexpr int kLowest = STDERR_FILENO + 1;
  if (plan.closeFrom != nullptr && plan.closeFrom(kLowest)) return;
  closeListed(kLowest);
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
  if (plan.group == 0 || syscall(SYS_setpgid, 0, plan.group) != 0) syscall(SYS_setpgid, 0, 0);
  if (!childMove(plan.outputFd, STDOUT_FILENO)) childExit(127);
  int input = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY));
  if (input < 0) childExit(127);
  if (input != STDIN_FILENO) {
    childMove(input, STDIN_FILENO);
  }
  closeAboveStdio(plan);
  const KernelSigset none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
  for (const char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
    syscall(SYS_execve, *candidate, plan.argv, plan.envp);
  }
  childExit(127);
}

// The anchor makes its own group before it exits, so the group is there,
// led by a zombie, when the caller resumes.
__attribute__((no_sanitize("address"))) int runAnchor(void*) {
  syscall(SYS_setpgid, 0, 0);
  childExit(0);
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

// close_range where apps may make it, chosen here in the parent: the child
// cannot ask the device's API level, which reads a system property.
CloseFromFunction closeRangeCall() {
#if defined(SYS_close_range)
#if defined(__ANDROID__)
  // The seccomp filter of app processes kills the app for this call before
  // Android 13.
  if (android_get_device_api_level() < 33) return nullptr;
#endif
  return [](int lowest) { return syscall(SYS_close_range, lowest, ~0U, 0) == 0; };
#else
  return nullptr;
#endif
}

}  // namespace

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
  // Another thread's setenv() may replace or free the app's environment
  // while the child reads it: the child gets a copy.
  for (char* const* entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    plan.envText.emplace_back(*entry);
  }
  for (std::string& entry : plan.envText) plan.envList.push_back(entry.data());
  plan.envList.push_back(nullptr);
  plan.envp = plan.envList.data();
  plan.outputFd = outputFd;
  plan.group = group;
  plan.toDefault = signalsToDefault();
  plan.closeFrom = closeRangeCall();
}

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

ExitState peekExit(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid ? ExitState::kExited : ExitState::kRunning;
    }
    if (errno != EINTR) return ExitState::kGone;
  }
}

void reap(pid_t pid, int options) {
  while (waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
  }
}

}  // namespace quillmar
