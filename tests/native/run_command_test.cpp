#include <alloca.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/command_runs.h"
#include "tests/native/test_support.h"
#include "unique/readers.h"

namespace quillmar {
namespace {

using testing::runCommand;
using testing::runCommands;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

CommandArgs shell(const std::string& line) { return {"sh", "-c", line}; }

// Shell text that waits until the file has content.
std::string waitForFile(const std::string& path) {
  return "while [ ! -s " + path + " ]; do sleep 0.01; done";
}

double secondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// The pid that a command wrote into the file, once it has.
pid_t pidWrittenTo(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    pid_t pid = std::atoi(readFileText(path).c_str());
    if (pid > 0) return pid;
    usleep(10000);
  }
  return -1;
}

// Installs the seccomp filter for this process and the children it starts
// from now on.
template <size_t kLength>
bool installFilter(sock_filter (&filter)[kLength]) {
  sock_fprog program{static_cast<unsigned short>(kLength), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the system call end as `action` says (SECCOMP_RET_*).
bool filterSystemCall(int number, unsigned action) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return installFilter(filter);
}

// Makes a system call fail as a kernel without it would.
bool refuseSystemCall(int number) { return filterSystemCall(number, SECCOMP_RET_ERRNO | ENOSYS); }

// Makes clone() refuse a child that signals no one on exit, as user-mode
// QEMU does: the reader's group anchors are such children, so commands run
// as this process's own. The flags are clone's first argument, whose low
// word comes first on the (little-endian) ABIs we build for.
bool refuseQuietChildren() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CSIGNAL, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return installFilter(filter);
}

// What a child answers where it cannot install a filter.
constexpr char kNoFilter[] = "no seccomp filter";

// Without close_range, descriptors are closed by listing them.
bool refuseCloseRange() { return refuseSystemCall(__NR_close_range); }

// Hides /proc under an empty tmpfs, in a mount namespace of this process's
// own (in a user namespace of its own too where it is not root): for a child
// of the test only. The mounts are made private first, so that nothing
// reaches the machine's.
bool hideProc() {
  int namespaces = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  return unshare(namespaces) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") == 0 &&
         access("/proc/self/fd", F_OK) != 0;
}

// Every command case must leave no child and no descriptor behind.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptorsBefore_ = testing::openDescriptorCount(); }
  void TearDown() override {
    EXPECT_TRUE(testing::hasNoChildren());
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_);
  }

 private:
  int descriptorsBefore_ = 0;
};

struct CommandCase {
  const char* name;
  CommandArgs command;
  std::string expected;
};

TEST_F(RunCommandTest, ReturnsStandardOutputWithoutOneTrailingNewline) {
  const CommandCase cases[] = {
      {"one line", {"uname", "-s"}, "Linux"},
      {"newline dropped", {"printf", "one\\n"}, "one"},
      {"two lines", {"printf", "a\\nb\\n"}, "a\nb"},
      {"only one newline dropped", {"printf", "a\\n\\n"}, "a\n"},
      {"carriage return kept", {"printf", "a\\r\\n"}, "a\r"},
      {"only a newline", {"printf", "\\n"}, ""},
      {"nothing printed", {"true"}, ""},
      {"exit status not looked at", shell("echo printed; exit 3"), "printed"},
      {"standard error not captured", shell("echo to-stderr >&2"), ""},
      {"program not on PATH", {"no-such-program-here"}, ""},
      {"program path missing", {"/no/such/program"}, ""},
      {"no program", {}, ""},
      {"empty program", {""}, ""},
      {"NUL drops the rest of its chunk", {"printf", "ab\\000cd\\nef\\n"}, "abef"},
      // Output is read in 127-byte chunks: a NUL drops the rest of its chunk.
      {"NUL in a long line", shell("printf 'aaaaaaaaaa\\000'; printf 'b%.0s' $(seq 200)"),
       std::string(10, 'a') + std::string(84, 'b')},
  };
  for (const CommandCase& c : cases) EXPECT_EQ(runCommand(c.command), c.expected) << c.name;
}

TEST_F(RunCommandTest, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  const std::string odd = "a b;$(touch " + dir.file("touched") + ")*'\"\n";
  EXPECT_EQ(runCommand({"printf", "%s|%s", odd, "second"}), odd + "|second");
  EXPECT_FALSE(pathExists(dir.file("touched")));
}

TEST_F(RunCommandTest, ProgramIsFoundOnPathAsExecvpFindsIt) {
  TempDir dir;
  mkdir(dir.file("first").c_str(), 0700);
  mkdir(dir.file("second").c_str(), 0700);
  writeFile(dir.file("first/tool"), "not executable");
  writeScript(dir.file("second/tool"), "echo second");
  writeScript(dir.file("second/other"), "echo other");
  ScopedEnv path("PATH", (dir.file("first") + "::" + dir.file("second")).c_str());
  EXPECT_EQ(runCommand({"tool"}), "second");
  EXPECT_EQ(runCommand({"other"}), "other");
  EXPECT_EQ(runCommand({dir.file("second/tool")}), "second");
  EXPECT_EQ(runCommand({"uname"}), "") << "not on this PATH";
}

TEST_F(RunCommandTest, OutputPastTheCapGivesNothing) {
  std::string cap = std::to_string(kCommandOutputCap);
  std::string overCap = std::to_string(kCommandOutputCap + 1);
  EXPECT_EQ(runCommand({"yes"}), "");
  EXPECT_EQ(runCommand(shell("head -c " + cap + " /dev/zero | tr '\\0' x")),
            std::string(kCommandOutputCap, 'x'));
  EXPECT_EQ(runCommand(shell("head -c " + overCap + " /dev/zero | tr '\\0' x")), "");
}

// The three ways an app may treat SIGCHLD: the default, ignored (children are
// reaped by the kernel at once), and a handler that reaps every child.
enum class ChildSignal { kDefault, kIgnored, kReapedByApp };

int exitAtOnce(void*) { _exit(0); }

// Whether the kernel starts a child that signals no one on exit, as the
// reader's group anchors are; user-mode QEMU refuses them.
bool quietChildrenAllowed() {
  static char stack[16384];
  pid_t pid = clone(exitAtOnce, stack + sizeof stack, CLONE_VM | CLONE_VFORK, nullptr);
  if (pid < 0) return false;
  waitpid(pid, nullptr, __WALL);
  return true;
}

void reapEveryChild(int) {
  int savedErrno = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = savedErrno;
}

class ChildSignalTest : public RunCommandTest, public ::testing::WithParamInterface<ChildSignal> {
 protected:
  void SetUp() override {
    RunCommandTest::SetUp();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    if (GetParam() == ChildSignal::kIgnored) action.sa_handler = SIG_IGN;
    if (GetParam() == ChildSignal::kReapedByApp) {
      action.sa_handler = reapEveryChild;
      action.sa_flags = SA_RESTART;
    }
    sigaction(SIGCHLD, &action, &saved_);
  }
  void TearDown() override {
    sigaction(SIGCHLD, &saved_, nullptr);
    RunCommandTest::TearDown();
  }

  // Without anchors a group is killed only while its leader is unreaped,
  // which a reaper other than the reader does not leave it.
  bool leftoversCanBeKilled() const {
    return GetParam() == ChildSignal::kDefault || quietChildrenAllowed();
  }

  // The pid that the command wrote into the file, once it has.
  static pid_t pidIn(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      pid_t pid = std::atoi(readFileText(path).c_str());
      if (pid > 0) return pid;
      usleep(10000);
    }
    return -1;
  }

 private:
  struct sigaction saved_ {};
};

TEST_P(ChildSignalTest, OutputIsReturned) {
  EXPECT_EQ(runCommand({"uname", "-s"}), "Linux");
  EXPECT_EQ(runCommand(shell("echo hello")), "hello");
}

TEST_P(ChildSignalTest, ProcessesLeftInTheGroupEndWithTheCommand) {
  if (!leftoversCanBeKilled()) GTEST_SKIP() << "no group anchors on this kernel";
  TempDir dir;
  std::string pidFile = dir.file("pid");
  EXPECT_EQ(runCommand(shell("sleep 100 >/dev/null & echo $! > " + pidFile + "; echo x")), "x");
  pid_t leftover = pidIn(pidFile);
  ASSERT_GT(leftover, 0);
  EXPECT_TRUE(testing::processEnds(leftover));
}

// The output ends with the command's exit, not when the last holder of the
// pipe lets go of it.
TEST_P(ChildSignalTest, GrandchildHoldingTheOutputEndsWithTheCommand) {
  if (!leftoversCanBeKilled()) GTEST_SKIP() << "no group anchors on this kernel";
  TempDir dir;
  std::string pidFile = dir.file("pid");
  // At the limit the output would be dropped.
  EXPECT_EQ(runCommand(shell("sleep 100 & echo $! > " + pidFile + "; echo x")), "x");
  pid_t grandchild = pidIn(pidFile);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::processEnds(grandchild));
}

// Commands that try to outlive their limit. Each must give nothing and end
// the call well within a few seconds.
TEST_P(ChildSignalTest, NoCommandOutlivesItsLimit) {
  const CommandCase cases[] = {
      {"sleeps", {"sleep", "100"}, ""},
      {"ignores SIGTERM", shell("trap '' TERM; sleep 100"), ""},
      {"closes its output and keeps running", shell("echo early; exec >&-; sleep 100"), ""},
      {"moves into the app's process group",
       {"perl", "-e", "setpgrp(0, " + std::to_string(getpgrp()) + ") or die; sleep 100"},
       ""},
  };
  for (const CommandCase& c : cases) {
    timespec start = monotonicNow();
    EXPECT_EQ(runCommand(c.command), c.expected) << c.name;
    EXPECT_LT(secondsSince(start), 5.0) << c.name;
  }
}

TEST_P(ChildSignalTest, CommandThatLeavesItsGroupIsKilledByItsId) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  EXPECT_EQ(runCommand({"perl", "-e",
                        "setpgrp(0, " + std::to_string(getpgrp()) + ") or die; open(my $f, '>', '" +
                            pidFile + "') or die; print $f \"$$\\n\"; close($f); sleep 100"}),
            "");
  pid_t command = pidIn(pidFile);
  ASSERT_GT(command, 0);
  EXPECT_TRUE(testing::processEnds(command));
}

TEST_P(ChildSignalTest, DaemonHoldingTheOutputCannotHoldTheCall) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  timespec start = monotonicNow();
  EXPECT_EQ(runCommand(shell("setsid sh -c 'echo $$ > " + pidFile + "; exec sleep 100' & " +
                             waitForFile(pidFile) + "; echo x")),
            "x");
  EXPECT_LT(secondsSince(start), 5.0);
  // It left the command's session, so it is not ours to kill.
  pid_t daemon = pidIn(pidFile);
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGKILL);
  EXPECT_TRUE(testing::processEnds(daemon));
}

TEST_P(ChildSignalTest, DaemonThatLetsGoOfTheOutputDoesNotDelayTheResult) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  EXPECT_EQ(
      runCommand(shell("setsid sh -c 'echo $$ > " + pidFile + "; exec sleep 100' >/dev/null & " +
                       waitForFile(pidFile) + "; echo x")),
      "x");
  pid_t daemon = pidIn(pidFile);
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGKILL);
  EXPECT_TRUE(testing::processEnds(daemon));
}

TEST_P(ChildSignalTest, BatchEndsWithinItsDeadlineWhateverTheCommandsDo) {
  std::vector<CommandArgs> commands(2 * kMaxRunningCommands, CommandArgs{"sleep", "100"});
  commands[3] = shell("echo early; exec >&-; sleep 100");
  commands[5] = {"echo", "done"};
  timespec start = monotonicNow();
  std::vector<std::string> outputs = runCommands(commands);
  EXPECT_LT(secondsSince(start), 5.0);
  ASSERT_EQ(outputs.size(), commands.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i], i == 5 ? "done" : "") << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sigchld, ChildSignalTest,
                         ::testing::Values(ChildSignal::kDefault, ChildSignal::kIgnored,
                                           ChildSignal::kReapedByApp),
                         [](const ::testing::TestParamInfo<ChildSignal>& param) {
                           switch (param.param) {
                             case ChildSignal::kIgnored:
                               return "Ignored";
                             case ChildSignal::kReapedByApp:
                               return "ReapedByApp";
                             default:
                               return "Default";
                           }
                         });

TEST_F(RunCommandTest, CommandsOfABatchRunSideBySide) {
  // A FIFO opened for writing blocks until a reader opens it: the pair ends
  // only when both run at the same time.
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> outputs =
      runCommands({shell("echo through > " + fifo), {"cat", fifo}, {"echo", "third"}});
  EXPECT_EQ(outputs, (std::vector<std::string>{"", "through", "third"}));
}

TEST_F(RunCommandTest, AtMostEightRunAtOnce) {
  // Eight commands wait for a file that only a ninth makes: the ninth starts
  // only once one of the eight has ended, at its time limit. That is the
  // first one started; the others may see the file before their own limits,
  // which a loaded machine spreads out.
  TempDir dir;
  std::string go = dir.file("go");
  std::vector<CommandArgs> commands(kMaxRunningCommands, shell("while [ ! -e " + go +
                                                               " ]; do sleep 0.01; done; echo"
                                                               " early"));
  commands.push_back(shell("touch " + go + "; echo ninth"));
  std::vector<std::string> outputs = runCommands(commands);
  EXPECT_EQ(outputs.front(), "") << "the ninth ran beside the first eight";
  EXPECT_EQ(outputs.back(), "ninth");
}

TEST_F(RunCommandTest, AnotherThreadsForksDoNotHoldTheOutputOpen) {
  // A process forked by another thread holds every descriptor of the moment,
  // the write end of a starting command's pipe among them; these hold theirs
  // past a command's limit.
  constexpr size_t kForks = 40;
  std::atomic<bool> forking{true};
  std::vector<pid_t> forked;
  std::thread forker([&] {
    while (forked.size() < kForks) {
      pid_t pid = fork();
      if (pid == 0) {
        timespec hold{2, 300000000};
        nanosleep(&hold, nullptr);
        _exit(0);
      }
      if (pid > 0) forked.push_back(pid);
      usleep(2000);
    }
    forking = false;
  });
  std::vector<CommandArgs> commands;
  std::vector<std::string> expected;
  for (size_t i = 0; i < kMaxRunningCommands; ++i) {
    commands.push_back({"echo", std::to_string(i)});
    expected.push_back(std::to_string(i));
  }
  int wrong = 0;
  int rounds = 0;
  for (; forking || rounds < 15; ++rounds) {
    std::vector<std::string> outputs = runCommands(commands);
    for (size_t i = 0; i < outputs.size(); ++i) wrong += outputs[i] == expected[i] ? 0 : 1;
  }
  forker.join();
  for (pid_t pid : forked) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(wrong, 0) << "outputs lost of " << rounds * commands.size();
}

// Where the kernel or the app's seccomp filter has no pidfd_open, exits are
// polled, and a command is told from a later process with its id by its
// start time. Where the kernel refuses group anchors, a command is this
// process's own child: killed, it is reaped once it has died.
TEST_F(RunCommandTest, CommandsEndAsTheyShouldWithoutPidDescriptorsOrAnchors) {
  const struct {
    const char* name;
    std::function<bool()> setUp;
  } cases[] = {
      {"without pid descriptors", [] { return refuseSystemCall(__NR_pidfd_open); }},
      // User-mode emulation refuses anchors without a filter.
      {"without group anchors", [] { return refuseQuietChildren() || !quietChildrenAllowed(); }},
  };
  std::string skipped;
  for (const auto& c : cases) {
    TempDir dir;
    std::string pidFile = dir.file("pid");
    std::string seen = testing::resultInChild([&] {
      if (!c.setUp()) return std::string(kNoFilter);
      std::string result = runCommand({"uname", "-s"}) + "|" + runCommand({"sleep", "100"}) + "|";
      result +=
          runCommand({"perl", "-e",
                      "setpgrp(0, " + std::to_string(getpgrp()) + ") or die; open(my $f, '>', '" +
                          pidFile + "') or die; print $f \"$$\\n\"; close($f); sleep 100"});
      return result + "|" + (testing::hasNoChildren() ? "no child" : "a child left");
    });
    if (seen == kNoFilter) {
      skipped += std::string(" ") + c.name + ";";
      continue;
    }
    EXPECT_EQ(seen, "Linux|||no child") << c.name;
    pid_t command = pidWrittenTo(pidFile);
    ASSERT_GT(command, 0) << c.name;
    EXPECT_TRUE(testing::processEnds(command)) << c.name;
  }
  if (!skipped.empty()) GTEST_SKIP() << "no seccomp filter here (user-mode emulation?):" << skipped;
}

TEST_F(RunCommandTest, LaterRoundsShareTheBatchDeadline) {
  CommandBatch batch;
  size_t slow = batch.add({"sleep", "100"});
  batch.finish();  // at the time limit of one command
  size_t quick = batch.add({"echo", "quick"});
  size_t late = batch.add(shell("sleep 1; echo late"));
  batch.finish();
  EXPECT_EQ(batch.output(slow), std::nullopt) << "killed at its limit";
  EXPECT_EQ(batch.output(quick), "quick");
  EXPECT_EQ(batch.output(late), std::nullopt) << "past the batch deadline";
}

// The caller's own work between the loop's rounds (Java calls, in the
// library) takes none of the commands' time: every command runs.
TEST_F(RunCommandTest, TimeOutsideTheLoopIsNotTheCommands) {
  CommandBatch batch;
  std::vector<size_t> indices;
  for (size_t i = 0; i < 2 * kMaxRunningCommands; ++i) {
    indices.push_back(batch.add({"echo", std::to_string(i)}));
  }
  timespec slowCaller{2, 700000000};
  nanosleep(&slowCaller, nullptr);
  batch.finish();
  for (size_t i = 0; i < indices.size(); ++i) {
    EXPECT_EQ(batch.output(indices[i]), std::to_string(i)) << i;
  }
}

TEST_F(RunCommandTest, AdvanceNeverWaits) {
  CommandBatch batch;
  size_t index = batch.add({"sleep", "100"});
  timespec start = monotonicNow();
  for (int i = 0; i < 100; ++i) batch.advance();
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(batch.output(index), std::nullopt);
}

TEST_F(RunCommandTest, DroppedBatchEndsItsCommands) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  {
    CommandBatch batch;
    batch.add(shell("echo $$ > " + pidFile + "; exec sleep 100"));
    while (readFileText(pidFile).empty()) batch.advance();
  }
  pid_t pid = std::atoi(readFileText(pidFile).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing::processEnds(pid));
}

// A directory that the unprivileged user may enter, and a program in it
// that is set-user-id root and makes root its real user, so that user may
// not signal it: a command that does not end when it is killed.
class UnkillableCommand {
 public:
  UnkillableCommand() {
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.file("out").c_str(), 0777);
    chmod(dir_.file("out").c_str(), 0777);
    std::ifstream in(QUILLMAR_UNKILLABLE_PROGRAM, std::ios::binary);
    std::ofstream(program(), std::ios::binary) << in.rdbuf();
    ready_ = chown(program().c_str(), 0, 0) == 0 && chmod(program().c_str(), 04755) == 0;
  }
  ~UnkillableCommand() {
    pid_t pid = pidWrittenTo(pidFile());
    if (pid > 0) kill(pid, SIGKILL);
  }
  UnkillableCommand(const UnkillableCommand&) = delete;
  UnkillableCommand& operator=(const UnkillableCommand&) = delete;

  bool ready() const { return ready_; }
  CommandArgs command() const { return {program(), pidFile()}; }

 private:
  std::string program() const { return dir_.file("unkillable"); }
  std::string pidFile() const { return dir_.file("out/pid"); }

  TempDir dir_;
  bool ready_ = false;
};

// A child that does not exit when killed (one stuck in the kernel, or one
// that may not be signalled) is not the call's to wait for; it must still
// not stay behind as the app's unreaped child.
TEST_F(RunCommandTest, CommandThatDoesNotDieLeavesNoChildBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-id program";
  UnkillableCommand unkillable;
  ASSERT_TRUE(unkillable.ready());
  std::string seen = testing::resultAsUser(testing::kUnprivilegedUid, [&] {
    std::string output = runCommand(unkillable.command());
    return output + (testing::hasNoChildren() ? "no child left" : "a child left unreaped");
  });
  EXPECT_EQ(seen, "no child left");
}

// With room for one more process only, the command runs without an anchor.
TEST_F(RunCommandTest, RunsUnderAProcessLimitWithRoomForOne) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the process limit holds only for an unprivileged user, and switching to "
                    "one needs root";
  }
  std::string seen = testing::resultAsUser(testing::kLimitedUid, [] {
    // This process's threads (an emulator adds its own) and one more.
    rlim_t tasks = static_cast<rlim_t>(testing::threadCount());
    rlimit limit{tasks + 1, tasks + 1};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("no limit set");
    std::string output = runCommand({"echo", "ran"});
    return output + (testing::hasNoChildren() ? "" : ", a child left");
  });
  EXPECT_EQ(seen, "ran");
}

// The masks of /proc/self/status ("SigBlk:\t0000000000000000") as numbers.
unsigned long long statusMask(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

TEST_F(RunCommandTest, ChildStartsWithoutTheCallersSignalSettings) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  sigset_t savedMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);
  sighandler_t savedPipe = signal(SIGPIPE, SIG_IGN);

  std::string status = runCommand({"grep", "Sig", "/proc/self/status"});

  signal(SIGPIPE, savedPipe);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << status;
  EXPECT_EQ(statusMask(status, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << status;
}

void onAlarm(int) {}

TEST_F(RunCommandTest, InterruptingSignalsDoNotCutTheOutputShort) {
  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: calls fail with EINTR
  struct sigaction savedAction {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &savedAction), 0);
  itimerval every5ms{{0, 5000}, {0, 5000}};
  itimerval savedTimer{};
  setitimer(ITIMER_REAL, &every5ms, &savedTimer);

  std::string slow = runCommand(shell("sleep 0.3; echo done"));
  std::string direct = runCommand({"uname", "-s"});

  setitimer(ITIMER_REAL, &savedTimer, nullptr);
  sigaction(SIGALRM, &savedAction, nullptr);
  EXPECT_EQ(slow, "done");
  EXPECT_EQ(direct, "Linux");
}

TEST_F(RunCommandTest, StandardInputIsEmpty) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "data", 4), 4);
  close(fds[1]);
  int savedIn = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);

  std::string count = runCommand({"wc", "-c"});

  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  EXPECT_EQ(count, "0");
}

TEST_F(RunCommandTest, CommandSeesOnlyItsStandardDescriptors) {
  TempDir dir;
  writeFile(dir.file("file"), "x");
  int file = open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC);
  int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  int inherited = open(dir.file("file").c_str(), O_RDONLY);
  int inheritedHigh = fcntl(inherited, F_DUPFD, 700);
  ASSERT_TRUE(file >= 0 && directory >= 0 && inherited >= 0 && inheritedHigh >= 0);

  // The command's open descriptors, found without /proc: dup2() of a number
  // onto itself fails for one that is not open.
  const CommandArgs listing = {
      "perl", "-MPOSIX", "-e", "print join(qq(\\n), grep { defined POSIX::dup2($_, $_) } 0..65535)"};
  // Each case's set-up gives why it cannot run here, or nothing.
  struct {
    const char* name;
    std::function<std::string()> setUp;
  } const cases[] = {
      {"closed all at once", [] { return std::string(); }},
      {"closed one by one from the listing",
       [] { return std::string(refuseCloseRange() ? "" : kNoFilter); }},
      {"closed one by one up to the limit, with no listing",
       [] {
         if (!hideProc()) return std::string("no mount namespace");
         return std::string(refuseCloseRange() ? "" : kNoFilter);
       }},
  };
  const std::string cannotRun = "cannot run: ";
  std::string skipped;
  for (const auto& c : cases) {
    std::string seen = testing::resultInChild([&] {
      std::string why = c.setUp();
      return why.empty() ? runCommand(listing) : cannotRun + why;
    });
    if (seen.rfind(cannotRun, 0) == 0) {
      skipped += std::string(" ") + c.name + " (" + seen.substr(cannotRun.size()) + ");";
      continue;
    }
    EXPECT_EQ(seen, "0\n1\n2") << c.name;
  }
  for (int fd : {file, directory, pipeEnds[0], pipeEnds[1], inherited, inheritedHigh}) close(fd);
  if (!skipped.empty()) GTEST_SKIP() << "cannot run here:" << skipped;
}

TEST_F(RunCommandTest, WorksWithClosedStandardDescriptors) {
  int savedIn = dup(STDIN_FILENO);
  int savedOut = dup(STDOUT_FILENO);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);

  std::string piped = runCommand(shell("echo via-pipe | cat"));
  std::string direct = runCommand({"uname", "-s"});
  std::string counted = runCommand({"wc", "-c"});

  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  EXPECT_EQ(piped, "via-pipe");
  EXPECT_EQ(direct, "Linux");
  EXPECT_EQ(counted, "0");
}

// Lowers the descriptor limit and fills the table up to it with copies of
// /dev/null, leaving `free` numbers: for a child of the test only.
bool leaveFreeDescriptors(int free) {
  constexpr rlim_t kLimit = 256;
  rlimit limit{kLimit, kLimit};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  if (errno != EMFILE || taken.size() < static_cast<size_t>(free)) return false;
  for (int i = 0; i < free; ++i) {
    close(taken.back());
    taken.pop_back();
  }
  return true;
}

std::string childrenLeft() { return testing::hasNoChildren() ? "no child" : "a child left"; }

// Two lines with a pause between them: a command taken as ended too early
// gives the first alone.
const CommandArgs kTwoLines = shell("echo first; sleep 0.2; echo second");

// Without a descriptor for a pid descriptor or the command's /proc stat
// file, the command's exit cannot be watched: it is read to the end of its
// output.
TEST_F(RunCommandTest, CommandThatCannotBeWatchedIsReadToItsEnd) {
  std::string seen = testing::resultInChild([] {
    if (!leaveFreeDescriptors(2)) return std::string("no limit set");
    return runCommand(kTwoLines) + "|" + childrenLeft();
  });
  EXPECT_EQ(seen, "first\nsecond|no child");
}

// Another thread takes the last descriptors now and then: no moment without
// one may make a running command look ended, whether it is watched by a pid
// descriptor, by its /proc stat file (no pidfd_open here) or not at all.
TEST_F(RunCommandTest, CommandsRunToTheirEndWhileAnotherThreadTakesEveryDescriptor) {
  std::string seen = testing::resultInChild([] {
    if (!refuseSystemCall(__NR_pidfd_open)) return std::string(kNoFilter);
    constexpr rlim_t kLimit = 64;
    rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit set");
    std::atomic<bool> taking{true};
    std::thread taker([&] {
      while (taking) {
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        usleep(200);
        for (int fd : taken) close(fd);
        usleep(300);
      }
    });
    int wrong = 0;
    constexpr int kRuns = 100;
    for (int i = 0; i < kRuns; ++i) {
      wrong += runCommand(shell("echo first; sleep 0.002; echo second")) == "first\nsecond" ? 0 : 1;
    }
    taking = false;
    taker.join();
    return std::to_string(wrong) + " of " + std::to_string(kRuns) + " wrong|" + childrenLeft();
  });
  if (seen == kNoFilter) GTEST_SKIP() << "no seccomp filter here (user-mode emulation?)";
  EXPECT_EQ(seen, "0 of 100 wrong|no child");
}

// An anchor killed after it started the command, before it could tell what
// it started: the command runs on to its end, on memory still its own.
TEST_F(RunCommandTest, CommandOutlivesAnAnchorKilledAfterStartingIt) {
  std::string seen = testing::resultInChild([] {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The anchor opens the pid descriptor right after starting the command.
    if (!filterSystemCall(__NR_pidfd_open, SECCOMP_RET_KILL_PROCESS)) {
      return std::string(kNoFilter);
    }
    return runCommand(kTwoLines) + "|" + childrenLeft();
  });
  if (seen == kNoFilter) GTEST_SKIP() << "no seccomp filter here (user-mode emulation?)";
  EXPECT_EQ(seen, "first\nsecond|no child");
}

// Commands that find no room wait in the queue until a running one ends,
// and every one runs.
TEST_F(RunCommandTest, CommandsWaitForRoomUnderLimits) {
  std::vector<CommandArgs> commands;
  std::string expected;
  for (size_t i = 0; i < 2 * kMaxRunningCommands; ++i) {
    commands.push_back({"echo", std::to_string(i)});
    expected += std::to_string(i) + "|";
  }
  auto outputsOf = [&] {
    std::string joined;
    for (const std::string& output : runCommands(commands)) joined += output + "|";
    return joined + childrenLeft();
  };
  const struct {
    const char* name;
    bool needsRoot;
    std::function<std::string()> run;
  } cases[] = {
      // A pipe and a pid descriptor: one command at a time.
      {"descriptors", false,
       [&] { return leaveFreeDescriptors(3) ? outputsOf() : std::string("no limit set"); }},
      // An anchor and its command: one at a time.
      {"processes", true,
       [&] {
         return testing::resultAsUser(testing::kQueuedUid, [&] {
           rlim_t tasks = static_cast<rlim_t>(testing::threadCount()) + 2;
           rlimit limit{tasks, tasks};
           return setrlimit(RLIMIT_NPROC, &limit) == 0 ? outputsOf() : "no limit set";
         });
       }},
  };
  for (const auto& c : cases) {
    // A process limit binds an unprivileged user only, and a user-mode
    // emulator's own threads take places under it.
    if (c.needsRoot && (geteuid() != 0 || !quietChildrenAllowed())) continue;
    EXPECT_EQ(testing::resultInChild(c.run), expected + "no child") << c.name;
  }
}

// With no room for any process, no command starts until the batch's
// deadline: each has no output at all, which no caller can take for an
// empty one.
TEST_F(RunCommandTest, CommandThatNeverStartsHasNoOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "a process limit binds an unprivileged user only";
  if (!quietChildrenAllowed()) GTEST_SKIP() << "user-mode emulation: its threads take places";
  std::string seen = testing::resultAsUser(testing::kNoRoomUid, [] {
    rlim_t tasks = static_cast<rlim_t>(testing::threadCount());
    rlimit limit{tasks, tasks};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("no limit set");
    timespec start = monotonicNow();
    CommandBatch batch;
    size_t first = batch.add({"echo", "first"});
    size_t second = batch.add({"true"});
    batch.finish();
    bool absent = !batch.output(first).has_value() && !batch.output(second).has_value();
    return std::string(absent ? "absent" : "an output") +
           (secondsSince(start) < 5.0 ? "" : ", past the deadline");
  });
  EXPECT_EQ(seen, "absent");
}

// Runs `body` on a new thread with only `room` bytes of its stack left,
// above a large guard: a frame that steps further faults.
struct LowStackRun {
  size_t room;
  std::string (*body)();
  std::string result;
};

void* runWithLittleStack(void* argument) {
  auto& run = *static_cast<LowStackRun*>(argument);
  pthread_attr_t attributes;
  void* lowest = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  // The frame's own address: a local's may be on the sanitizer's fake stack.
  auto* here = static_cast<char*>(__builtin_frame_address(0));
  size_t left = static_cast<size_t>(here - static_cast<char*>(lowest));
  size_t taken = left > run.room ? left - run.room : 0;
  auto* filler = static_cast<volatile char*>(alloca(taken));
  for (size_t i = 0; i < taken; i += 256) filler[i] = 0;
  run.result = run.body();
  return nullptr;
}

// The new processes run on stacks of their own, not on the caller's: a
// thread with little stack left starts commands as any other.
TEST_F(RunCommandTest, RunsFromAThreadWithLittleStack) {
  constexpr size_t kRoom = size_t{24} * 1024;
  constexpr size_t kGuardSize = size_t{64} * 1024;
  size_t stackSize = std::max<size_t>(static_cast<size_t>(PTHREAD_STACK_MIN), 2 * kRoom);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
  ASSERT_EQ(pthread_attr_setguardsize(&attributes, kGuardSize), 0);
  LowStackRun run{kRoom, [] { return runCommand({"echo", "ran"}); }, {}};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, runWithLittleStack, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(run.result, "ran");
}

// A batch dropped at once kills commands that may not have exec'd yet and
// still run on memory of the batch's: it is freed once they let go of it,
// never before. Unwatched commands are ended at once, so that what they use
// is still theirs at the end of the batch. The sanitizers' builds look for
// any of it left.
TEST_F(RunCommandTest, BatchesDroppedAtOnceLeaveNothingBehind) {
  std::string seen = testing::resultInChild([] {
    if (!leaveFreeDescriptors(2)) return std::string("no limit set");
    for (int i = 0; i < 20; ++i) {
      CommandBatch batch;
      batch.add({"echo", "x"});
    }
    return std::string(testing::leaksFound() ? "leaks" : "no leak") + "|" + childrenLeft();
  });
  EXPECT_EQ(seen, "no leak|no child");
}

}  // namespace
}  // namespace quillmar
