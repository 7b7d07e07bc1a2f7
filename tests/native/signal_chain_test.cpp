// Commands run from an app whose signal functions are a signal-chaining
// library's, as in an app process of Android's runtime. The stand-in below
// claims SIGSEGV and SIGBUS: it keeps the app's handlers of them in a table
// of its own, in ordinary memory, and its own handler with the kernel. A
// command's child shares that memory until it execs, so any call it made
// here would change the app's own signal settings.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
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
struct sigaction appActions[NSIG];

template <typename Function>
Function nextDefinition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const SigactionFunction realSigaction = nextDefinition<SigactionFunction>("sigaction");
const SigprocmaskFunction realSigprocmask = nextDefinition<SigprocmaskFunction>("sigprocmask");

bool claimed(int signalNumber) { return signalNumber == SIGSEGV || signalNumber == SIGBUS; }

void countCaller() {
  if (static_cast<pid_t>(syscall(SYS_getpid)) != testPid) ++callsFromOtherProcesses;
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

}  // namespace
}  // namespace quillmar
