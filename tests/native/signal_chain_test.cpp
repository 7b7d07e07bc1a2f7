// Commands run from an app whose signal functions are a signal-chaining
// library's, as in an app process of Android's runtime. The stand-in below
// claims SIGSEGV and SIGBUS: it keeps the app's handlers of them in a table
// of its own, in ordinary memory, and its own handler with the kernel. A
// command's child shares that memory until it execs, so any call it made
// here would change the app's own signal settings.
//
// The descriptor functions are interposed too, as bionic's own bookkeeping
// of descriptors (fdsan, fdtrack) sits behind them in the app's tables: a
// child that called them would change those tables, or take their locks.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/native/command_runs.h"
#include "unique/readers.h"

namespace {

using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);
using SigprocmaskFunction = int (*)(int, const sigset_t*, sigset_t*);

const pid_t testPid = getpid();
std::atomic<int> callsFromOtherProcesses{0};
std::atomic<int> descriptorCallsFromOtherProcesses{0};
struct sigaction appActions[NSIG];

template <typename Function>
Function nextDefinition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const SigactionFunction realSigaction = nextDefinition<SigactionFunction>("sigaction");
const SigprocmaskFunction realSigprocmask = nextDefinition<SigprocmaskFunction>("sigprocmask");

bool claimed(int signalNumber) { return signalNumber == SIGSEGV || signalNumber == SIGBUS; }

bool fromOtherProcess() { return static_cast<pid_t>(syscall(SYS_getpid)) != testPid; }

void countCaller() {
  if (fromOtherProcess()) ++callsFromOtherProcesses;
}

void countDescriptorCaller() {
  if (fromOtherProcess()) ++descriptorCallsFromOtherProcesses;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using CloseFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);
using FcntlFunction = int (*)(int, int, ...);

// The mode argument of open() and openat(), present only with these flags.
mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

void chainHandler(int signalNumber, siginfo_t* info, void* context) {
  const struct sigaction& app = appActions[signalNumber];
  if ((app.sa_flags & SA_SIGINFO) != 0) {
    app.sa_sigaction(signalNumber, info, context);
  } else if (app.sa_handler != SIG_DFL && app.sa_handler != SIG_IGN) {
    app.sa_handler(signalNumber);
  }
}

const bool chainInstalled = [] {
  struct sigaction chain {};
  chain.sa_sigaction = chainHandler;
  chain.sa_flags = SA_SIGINFO | SA_ONSTACK;
  return realSigaction(SIGSEGV, &chain, nullptr) == 0 &&
         realSigaction(SIGBUS, &chain, nullptr) == 0;
}();

}  // namespace

extern "C" int sigaction(int signalNumber, const struct sigaction* action,
                         struct sigaction* oldAction) {
  countCaller();
  if (!claimed(signalNumber)) return realSigaction(signalNumber, action, oldAction);
  if (oldAction != nullptr) *oldAction = appActions[signalNumber];
  if (action != nullptr) appActions[signalNumber] = *action;
  return 0;
}

extern "C" int sigprocmask(int how, const sigset_t* set, sigset_t* oldSet) {
  countCaller();
  return realSigprocmask(how, set, oldSet);
}

#define QUILLMAR_OPEN_FUNCTION(name)                              \
  extern "C" int name(const char* path, int flags, ...) {         \
    static const auto real = nextDefinition<OpenFunction>(#name); \
    countDescriptorCaller();                                      \
    va_list arguments;                                            \
    va_start(arguments, flags);                                   \
    mode_t mode = modeArgument(flags, arguments);                 \
    va_end(arguments);                                            \
    return real(path, flags, mode);                               \
  }
QUILLMAR_OPEN_FUNCTION(open)
QUILLMAR_OPEN_FUNCTION(open64)

#define QUILLMAR_OPENAT_FUNCTION(name)                                   \
  extern "C" int name(int directory, const char* path, int flags, ...) { \
    static const auto real = nextDefinition<OpenatFunction>(#name);      \
    countDescriptorCaller();                                             \
    va_list arguments;                                                   \
    va_start(arguments, flags);                                          \
    mode_t mode = modeArgument(flags, arguments);                        \
    va_end(arguments);                                                   \
    return real(directory, path, flags, mode);                           \
  }
QUILLMAR_OPENAT_FUNCTION(openat)
QUILLMAR_OPENAT_FUNCTION(openat64)

#define QUILLMAR_FCNTL_FUNCTION(name)                              \
  extern "C" int name(int fd, int command, ...) {                  \
    static const auto real = nextDefinition<FcntlFunction>(#name); \
    countDescriptorCaller();                                       \
    va_list arguments;                                             \
    va_start(arguments, command);                                  \
    long argument = va_arg(arguments, long);                       \
    va_end(arguments);                                             \
    return real(fd, command, argument);                            \
  }
QUILLMAR_FCNTL_FUNCTION(fcntl)
QUILLMAR_FCNTL_FUNCTION(fcntl64)

extern "C" int close(int fd) {
  static const auto real = nextDefinition<CloseFunction>("close");
  countDescriptorCaller();
  return real(fd);
}

extern "C" int dup2(int fd, int target) {
  static const auto real = nextDefinition<Dup2Function>("dup2");
  countDescriptorCaller();
  return real(fd, target);
}

extern "C" int dup3(int fd, int target, int flags) {
  static const auto real = nextDefinition<Dup3Function>("dup3");
  countDescriptorCaller();
  return real(fd, target, flags);
}

namespace quillmar {
namespace {

using testing::runCommand;
using testing::runCommands;

void crashReporter(int) {}

TEST(SignalChainTest, CommandsLeaveTheAppsHandlersAlone) {
  ASSERT_TRUE(chainInstalled);
  struct sigaction reporter {};
  reporter.sa_handler = crashReporter;
  ASSERT_EQ(sigaction(SIGSEGV, &reporter, nullptr), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &reporter, nullptr), 0);

  EXPECT_EQ(runCommand({"uname", "-s"}), "Linux");
  EXPECT_EQ(runCommands({{"echo", "a"}, {"echo", "b"}}), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(callsFromOtherProcesses.load(), 0) << "a child called the app's signal functions";
  for (int signalNumber : {SIGSEGV, SIGUSR1}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signalNumber, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, crashReporter) << signalNumber;
  }
}

TEST(SignalChainTest, ChildrenMakeNoDescriptorCallsOfTheCLibrary) {
  EXPECT_EQ(runCommand({"uname", "-s"}), "Linux");
  EXPECT_EQ(runCommands({{"echo", "a"}, {"wc", "-c"}}), (std::vector<std::string>{"a", "0"}));
  EXPECT_EQ(descriptorCallsFromOtherProcesses.load(), 0)
      << "a child called the C library's descriptor functions";
}

}  // namespace
}  // namespace quillmar
