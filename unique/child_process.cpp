#include "unique/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <paths.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "unique/child_code.h"
#include "unique/process_start_time.h"
#include "unique/system_call_levels.h"
#include "unique/system_calls.h"

namespace quillmar {
namespace {

// How much lower in priority than the caller commands run.
constexpr int kCommandNicenessAbove = 10;
constexpr int kLowestPriorityNiceness = 19;

// Each new process runs on a stack this large until it execs, mapped in the
// caller's memory above a guard page.
constexpr size_t kChildStackSize = size_t{32} * 1024;

// The kernel's signal numbers and signal sets, as its rt_ calls take them on
// every ABI we build for.
constexpr int kKernelSignalCount = 64;
constexpr size_t kKernelSigsetSize = kKernelSignalCount / 8;
QUILLMAR_CHILD_INLINE constexpr KernelSigset signalBit(int signalNumber) {
  return KernelSigset{1} << (signalNumber - 1);
}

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
// Constant data: an action built on the child's stack may be a memset call.
constexpr KernelSigaction kDefaultAction{};

// What the new processes need, prepared by the parent: they share the
// parent's memory until the command execs, so they allocate nothing and
// take no lock.
struct SpawnPlan {
  std::vector<std::string> candidateText;
  std::vector<const char*> candidateList;
  std::vector<char*> argvList;
  std::vector<std::string> envText;
  std::vector<char*> envList;
  // What the command's child reads: null-terminated arrays.
  const char* const* candidates = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int outputFd = -1;
  int niceness = 0;            // the command's, lower in priority than the caller
  bool ownGroup = false;       // leads a new group; else stays in the anchor's
  KernelSigset toDefault = 0;  // signals the child sets back to their defaults
  // Null where the system call may not be made: the child lists its
  // descriptors instead.
  CloseFromFunction closeFrom = nullptr;

  // The top of the stack that the anchor, or a command started without one,
  // runs on; and of the command's stack below an anchor.
  char* stackTop = nullptr;
  char* commandStackTop = nullptr;
  // Not 0 while the command's child, started beside the caller, may still
  // read this plan or run on its stack: set before the anchor starts, and
  // cleared by the kernel when the child execs or exits (or by the anchor
  // when it could not start one).
  pid_t commandUsesMemory = 0;
  PidFdFunction openPidFd = nullptr;
  // Stored by the kernel before the command's child runs at all, so a child
  // exists exactly when it is set, even if the anchor dies at once.
  pid_t commandPid = -1;
  int pidFd = -1;
  char statText[512] = {};
  long statLength = 0;
};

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
[[noreturn]] QUILLMAR_CHILD_CODE void childExit(int status) {
  for (;;) direct::syscall(SYS_exit_group, status);
}

// `fd` onto `target`, without close-on-exec.
QUILLMAR_CHILD_CODE bool childMove(int fd, int target) {
  return direct::syscall(SYS_dup3, fd, target, 0) == target;
}

// An entry of getdents64(), as the kernel lays it out; the inode, offset
// and type are not looked at.
struct DirectoryEntry {
  uint64_t inode;  // cppcheck-suppress unusedStructMember
  int64_t offset;  // cppcheck-suppress unusedStructMember
  unsigned short length;
  unsigned char type;  // cppcheck-suppress unusedStructMember
  char name[1];
};

// The descriptor number that an entry of /proc/self/fd names; -1 for "."
// and "..".
QUILLMAR_CHILD_CODE int descriptorNumber(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  int number = 0;
  for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
  return number;
}

// Without a listing: every number below the descriptor limit.
QUILLMAR_CHILD_CODE void closeUpToLimit(int lowest) {
  uint64_t limit[2] = {};  // the current limit and the maximum
  uint64_t highest = 65536;
  if (direct::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, limit) == 0 && limit[0] < highest) {
    highest = limit[0];
  }
  for (uint64_t fd = static_cast<uint64_t>(lowest); fd < highest; ++fd)
    direct::syscall(SYS_close, fd);
}

// Closes what /proc/self/fd lists from `lowest` up; the listing goes by
// number, so closing as it goes skips nothing.
QUILLMAR_CHILD_CODE void closeListed(int lowest) {
  int directory = static_cast<int>(
      direct::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory < 0) return closeUpToLimit(lowest);
  alignas(8) char buffer[2048];
  long size = 0;
  while ((size = direct::syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      int fd = descriptorNumber(entry->name);
      if (fd >= lowest && fd != directory) direct::syscall(SYS_close, fd);
      at += entry->length;
    }
  }
  direct::syscall(SYS_close, directory);
  if (size < 0) closeUpToLimit(lowest);
}

// The app's descriptors stay with the app: the command gets 0, 1 and 2.
QUILLMAR_CHILD_CODE void closeAboveStdio(const SpawnPlan& plan) {
  constexpr int kLowest = STDERR_FILENO + 1;
  if (plan.closeFrom != nullptr && plan.closeFrom(kLowest)) return;
  closeListed(kLowest);
}

// The command's child until exec: no handler of the app may run in it, so
// the signals of its plan go back to their defaults while all are blocked.
// It reads /dev/null and writes into the pipe; standard error is shared.
// Signal settings are changed by system calls, not through the C library:
// an app's sigaction() may be interposed by a library that keeps handlers in
// tables of its own, in the memory this child shares with the app, where a
// change would reach the app instead of the child.
// Descriptors are closed before /dev/null is opened: the caller's table may
// be full.
QUILLMAR_CHILD_CODE int runCommandChild(void* argument) {
  const SpawnPlan& plan = *static_cast<const SpawnPlan*>(argument);
  for (int signalNumber = 1; signalNumber <= kKernelSignalCount; ++signalNumber) {
    if ((plan.toDefault & signalBit(signalNumber)) == 0) continue;
    direct::syscall(SYS_rt_sigaction, signalNumber, &kDefaultAction, nullptr, kKernelSigsetSize);
  }
  if (plan.ownGroup) direct::syscall(SYS_setpgid, 0, 0);
  direct::syscall(SYS_setpriority, PRIO_PROCESS, 0, plan.niceness);
  if (!childMove(plan.outputFd, STDOUT_FILENO)) childExit(127);
  closeAboveStdio(plan);
  int input = static_cast<int>(direct::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY));
  if (input < 0) childExit(127);
  if (input != STDIN_FILENO) {
    childMove(input, STDIN_FILENO);
    direct::syscall(SYS_close, input);
  }
  const KernelSigset none = 0;
  direct::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
  for (const char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
    direct::syscall(SYS_execve, *candidate, plan.argv, plan.envp);
  }
  childExit(127);
}

// What the anchor learns of its command while the command is its child and
// so can be neither reaped nor mistaken for another process: a pid
// descriptor, or else its start time.
QUILLMAR_ANCHOR_CODE void describeCommand(SpawnPlan& plan) {
  if (plan.openPidFd != nullptr) plan.pidFd = plan.openPidFd(plan.commandPid);
  if (plan.pidFd >= 0) return;
  plan.statLength = readStatText(plan.commandPid, plan.statText, sizeof plan.statText - 1);
}

// The anchor makes its own group, starts the command in it and exits: the
// command, orphaned, becomes init's child, and init reaps it whenever it
// ends. The anchor itself, a zombie that signals no one, keeps the group's
// id until this process reaps it. Its descriptor table is the caller's, so a
// pid descriptor it opens is the caller's too.
QUILLMAR_ANCHOR_CODE int runAnchor(void* argument) {
  SpawnPlan& plan = *static_cast<SpawnPlan*>(argument);
  direct::syscall(SYS_setpgid, 0, 0);
  // Beside the caller the command's child goes on alone: the kernel clears
  // commandUsesMemory once it has exec'd or exited and so let go of it.
  int flags = CLONE_VM | CLONE_PARENT_SETTID | SIGCHLD |
              (direct::kBesideCaller ? CLONE_CHILD_CLEARTID : CLONE_VFORK);
  pid_t pid = clone(runCommandChild, plan.commandStackTop, flags, &plan, &plan.commandPid, nullptr,
                    &plan.commandUsesMemory);
  if (pid < 0) {
    plan.commandUsesMemory = 0;
  } else {
    describeCommand(plan);
  }
  childExit(0);
}

// A new process's id, or -1 and why there is none (an errno value).
struct ChildStart {
  pid_t pid = -1;
  int error = 0;
};

// Runs `entry` in a child as vfork() does, with every signal blocked until
// the command's child has reset them; this thread waits until the child
// execs or exits, so the two never run at once on the same memory and
// thread registers (the anchor's command child, which runs beside this
// thread, makes no call that uses them). Through a signal-chaining library the block may leave
// the signals it claims open; those are faults of the thread itself
// (SIGSEGV, SIGBUS, ...), which no one sends to a child just started.
ChildStart cloneChild(int (*entry)(void*), SpawnPlan& plan, int flags) {
  sigset_t all;
  sigfillset(&all);
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  ChildStart child;
  child.pid = clone(entry, plan.stackTop, CLONE_VM | CLONE_VFORK | flags, &plan);
  if (child.pid < 0) child.error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return child;
}

// close_range where apps may make it, chosen here in the parent.
CloseFromFunction closeRangeCall() {
#if defined(SYS_close_range)
  if (!appsMayMake(GatedCall::kCloseRange)) return nullptr;
  struct InChild {
    QUILLMAR_CHILD_CODE static bool closeFrom(int lowest) {
      return direct::syscall(SYS_close_range, lowest, ~0U, 0) == 0;
    }
  };
  return InChild::closeFrom;
#else
  return nullptr;
#endif
}

// pidfd_open where apps may make it (Linux 5.3 and later has it).
PidFdFunction pidFdCall() {
#if defined(SYS_pidfd_open)
  if (!appsMayMake(GatedCall::kPidfdOpen)) return nullptr;
  struct InAnchor {
    QUILLMAR_ANCHOR_CODE static int openPidFd(pid_t pid) {
      return static_cast<int>(direct::syscall(SYS_pidfd_open, pid, 0));
    }
  };
  return InAnchor::openPidFd;
#else
  return nullptr;
#endif
}

void reap(pid_t pid, int options) {
  while (waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
  }
}

// Commands run beside the calling thread and would take its processors
// while it has the call's own work to do, which the end of the call waits
// for as much as for them: they run niced below it.
int commandNiceness() {
  errno = 0;
  int niceness = getpriority(PRIO_PROCESS, 0);
  if (niceness == -1 && errno != 0) niceness = 0;
  return std::min(niceness + kCommandNicenessAbove, kLowestPriorityNiceness);
}

void prepareSpawnPlan(const CommandArgs& args, int outputFd, SpawnPlan& plan) {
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
  plan.niceness = commandNiceness();
  plan.toDefault = signalsToDefault();
  plan.closeFrom = closeRangeCall();
  plan.openPidFd = pidFdCall();
}

// How a start through an anchor went.
enum class AnchorOutcome {
  kStarted,    // the command runs below its anchor
  kNoCommand,  // the anchor started, but could not start the command
  kRefused,    // the kernel refused the anchor or its group (user-mode emulators do)
  kFailed,     // no anchor and no command: the command's error says why
};

struct AnchoredStart {
  AnchorOutcome outcome;
  StartedCommand command;  // with the anchor set after kNoCommand, to release
};

AnchoredStart startAnchored(SpawnPlan& plan) {
  StartedCommand command;
  plan.commandUsesMemory = direct::kBesideCaller ? 1 : 0;
  ChildStart anchor = cloneChild(runAnchor, plan, CLONE_FILES);
  if (anchor.pid < 0) {
    plan.commandUsesMemory = 0;
    command.error = anchor.error;
    return {anchor.error == EINVAL ? AnchorOutcome::kRefused : AnchorOutcome::kFailed, command};
  }
  // Changes nothing after a true vfork; an emulated one may return before
  // the anchor has made its group. A command already started keeps its
  // anchor whatever this says.
  if (setpgid(anchor.pid, anchor.pid) != 0 && plan.commandPid <= 0) {
    reap(anchor.pid, __WALL);
    if (plan.pidFd >= 0) close(plan.pidFd);
    return {AnchorOutcome::kRefused, command};
  }
  command.anchor = anchor.pid;
  command.pid = plan.commandPid;
  command.pidFd = plan.pidFd;
  if (command.pid <= 0) return {AnchorOutcome::kNoCommand, command};
  if (command.pidFd < 0) {
    command.startTime = startTimeField(std::string(plan.statText, plan.statLength));
  }
  return {AnchorOutcome::kStarted, command};
}

// The command as this process's own child, leading its own group.
StartedCommand startDirect(SpawnPlan& plan) {
  StartedCommand command;
  plan.ownGroup = true;
  ChildStart child = cloneChild(runCommandChild, plan, SIGCHLD);
  if (child.pid < 0) {
    command.error = child.error;
    return command;
  }
  command.pid = child.pid;
  // An emulated vfork may return before the child has made its group.
  setpgid(command.pid, command.pid);
  if (plan.openPidFd != nullptr) command.pidFd = plan.openPidFd(command.pid);
  return command;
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

bool pidFdReadable(int pidFd) {
  pollfd poll{pidFd, POLLIN, 0};
  const timespec noWait{};
  for (;;) {
    int ready = ppoll(&poll, 1, &noWait, nullptr);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;
  }
}

// Two stacks, each above a guard page: the anchor's (or that of a command
// started without one), and the command's below an anchor. A stack of the
// caller's own would be taken in one step of the caller's frame, which near
// the end of a thread's stack could step past its guard.
class ChildStacks {
 public:
  ChildStacks() = default;
  ~ChildStacks() {
    if (base_ != MAP_FAILED) munmap(base_, size_);
  }
  ChildStacks(const ChildStacks&) = delete;
  ChildStacks& operator=(const ChildStacks&) = delete;

  bool map() {
    long pageSize = sysconf(_SC_PAGESIZE);
    size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    stride_ = page + (kChildStackSize + page - 1) / page * page;
    size_ = 2 * stride_;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
    constexpr int kNoFile = -1;  // an anonymous mapping takes no descriptor
    // cppcheck-suppress invalidFunctionArg
    base_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, flags, kNoFile, 0);
    if (base_ == MAP_FAILED) return false;
    char* bytes = static_cast<char*>(base_);
    return mprotect(bytes, page, PROT_NONE) == 0 && mprotect(bytes + stride_, page, PROT_NONE) == 0;
  }
  char* firstTop() const { return static_cast<char*>(base_) + stride_; }
  char* secondTop() const { return static_cast<char*>(base_) + size_; }

 private:
  void* base_ = MAP_FAILED;
  size_t size_ = 0;
  size_t stride_ = 0;
};

}  // namespace

// The plan and stacks, which a command's child started beside the caller
// uses until it execs.
struct CommandMemory {
  SpawnPlan plan;
  ChildStacks stacks;
};

namespace {

// A child exists exactly when the kernel stored its id; it uses the memory
// until the kernel clears the word.
bool memoryInUse(const CommandMemory& memory) {
  return __atomic_load_n(&memory.plan.commandPid, __ATOMIC_ACQUIRE) > 0 &&
         __atomic_load_n(&memory.plan.commandUsesMemory, __ATOMIC_ACQUIRE) != 0;
}

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Waits for the kernel to clear the word, which it does with a futex wake.
bool waitUntilMemoryFree(CommandMemory& memory, long long waitNs) {
  long long deadline = monotonicNs() + waitNs;
  for (;;) {
    pid_t word = __atomic_load_n(&memory.plan.commandUsesMemory, __ATOMIC_ACQUIRE);
    if (word == 0 || !memoryInUse(memory)) return true;
    long long left = deadline - monotonicNs();
    if (left <= 0) return false;
    timespec timeout{static_cast<time_t>(left / 1000000000LL),
                     static_cast<long>(left % 1000000000LL)};
    // Not a private futex: the kernel's wake on clearing the word is shared.
    syscall(SYS_futex, &memory.plan.commandUsesMemory, FUTEX_WAIT, word, &timeout, nullptr, 0);
  }
}

StartedCommand startWithAnchorOrNot(const CommandArgs& args, int outputFd, bool withAnchor,
                                    CommandMemory& memory) {
  SpawnPlan& plan = memory.plan;
  plan.stackTop = memory.stacks.firstTop();
  plan.commandStackTop = memory.stacks.secondTop();
  prepareSpawnPlan(args, outputFd, plan);
  if (!withAnchor) return startDirect(plan);
  AnchoredStart anchored = startAnchored(plan);
  switch (anchored.outcome) {
    case AnchorOutcome::kStarted:
    case AnchorOutcome::kFailed:
      return anchored.command;
    case AnchorOutcome::kNoCommand:
      // Under a process limit the anchor took the last free place. The
      // command goes without.
      releaseCommand(anchored.command, false);
      return startDirect(plan);
    case AnchorOutcome::kRefused:
      break;
  }
  StartedCommand command = startDirect(plan);
  command.anchorRefused = true;
  return command;
}

}  // namespace

StartedCommand startCommand(const CommandArgs& args, int outputFd, bool withAnchor) {
  auto memory = std::make_unique<CommandMemory>();
  StartedCommand command;
  if (memory->stacks.map()) {
    command = startWithAnchorOrNot(args, outputFd, withAnchor, *memory);
  } else {
    command.error = ENOMEM;
  }
  if (memoryInUse(*memory)) command.memory = memory.release();
  return command;
}

bool commandWatched(const StartedCommand& command) {
  return command.anchor <= 0 || command.pidFd >= 0 || !command.startTime.empty();
}

ExitState commandExit(const StartedCommand& command) {
  if (command.anchor <= 0) return peekExit(command.pid);
  if (command.pidFd >= 0)
    return pidFdReadable(command.pidFd) ? ExitState::kExited : ExitState::kRunning;
  if (command.startTime.empty()) return ExitState::kRunning;
  return processEnded(command.pid, command.startTime) ? ExitState::kExited : ExitState::kRunning;
}

void killCommandGroup(const StartedCommand& command) {
  if (command.anchor > 0) {
    killpg(command.anchor, SIGKILL);
  } else if (peekExit(command.pid) != ExitState::kGone) {
    killpg(command.pid, SIGKILL);
  }
}

bool killCommand(const StartedCommand& command) {
  if (!commandWatched(command)) return false;
  if (commandExit(command) != ExitState::kRunning) return true;
  return kill(command.pid, SIGKILL) == 0;
}

void releaseCommand(StartedCommand& command, bool exited) {
  freeCommandMemory(command, 0);
  if (command.pidFd >= 0) close(command.pidFd);
  command.pidFd = -1;
  if (command.anchor > 0) {
    reap(command.anchor, __WALL);
  } else if (exited && command.pid > 0) {
    reap(command.pid, WNOHANG);
  }
  command.anchor = -1;
}

bool freeCommandMemory(StartedCommand& command, long long waitNs) {
  if (command.memory == nullptr) return true;
  if (!waitUntilMemoryFree(*command.memory, waitNs)) return false;
  delete command.memory;
  command.memory = nullptr;
  return true;
}

}  // namespace quillmar
