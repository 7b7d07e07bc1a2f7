#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/native/test_support.h"
#include "unique/readers.h"

namespace quillmar {
namespace {

using testing::TempDir;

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

// What /bin/sh prints for the line, with one trailing newline dropped.
std::string shellOutput(const std::string& line) {
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string text;
  char chunk[256];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, count);
  pclose(pipe);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct CommandCase {
  const char* line;
  std::string expected;
};

TEST_F(RunCommandTest, ReturnsStandardOutputWithoutOneTrailingNewline) {
  const CommandCase cases[] = {
      {"uname -s", "Linux"},
      {"printf 'one\\n'", "one"},
      {"printf 'a\\nb\\n'", "a\nb"},
      {"printf 'a\\n\\n'", "a\n"},
      {"printf 'a\\r\\n'", "a\r"},
      {"printf '\\n'", ""},
      {"true", ""},
      {"", ""},
      {"echo printed; exit 3", "printed"},
      {"echo to-stderr >&2", ""},
      {"no-such-program-here", ""},
      {"no-such-program-here | cat", ""},
      {"/no/such/program", ""},
      {"printf 'ab\\000cd\\nef\\n'", "abef"},
      // Output is read in 127-byte chunks: a NUL drops the rest of its chunk.
      {"printf 'aaaaaaaaaa\\000'; printf 'b%.0s' $(seq 200)",
       std::string(10, 'a') + std::string(84, 'b')},
  };
  for (const CommandCase& c : cases) EXPECT_EQ(runCommand(c.line), c.expected) << c.line;
}

TEST_F(RunCommandTest, GivesWhatTheShellGives) {
  const char* lines[] = {
      "uname -m",          "ls /",         "cat /proc/sys/kernel/ostype",
      "echo -e x",         "pwd",          "type sh",
      "A=1 printenv A",    "echo 'a  b'",  "echo a | tr a b",
      "echo $((1+2))",     "X=5; echo $X", "echo *",
      "ls /proc/self/fd/", "printf x",
  };
  for (const char* line : lines) EXPECT_EQ(runCommand(line), shellOutput(line)) << line;
}

TEST(IsPlainCommandLine, RunsOnlyPlainWordsDirectly) {
  const struct {
    const char* line;
    bool plain;
  } cases[] = {
      {"getprop ro.product.model", true},
      {"uname -m", true},
      {"ls /data/data/com.example.app", true},
      {"cmd a,b:c+d=e_f", true},
      {"", false},
      {" uname -m", false},
      {"uname -m ", false},
      {"uname  -m", false},
      {"uname\t-m", false},
      {"echo a", false},
      {"cd /", false},
      {". /etc/profile", false},
      {"A=1 env", false},
      {"a|b", false},
      {"echo $HOME", false},
      {"ls *", false},
      {"ls ~", false},
      {"a;b", false},
      {"ls 'x'", false},
      {"ls a>b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainCommandLine(c.line), c.plain) << c.line;
}

TEST_F(RunCommandTest, CommandPastTheTimeLimitGivesNothing) {
  EXPECT_EQ(runCommand("sleep 100"), "");
}

TEST_F(RunCommandTest, CommandThatClosesItsOutputButKeepsRunningIsKilled) {
  EXPECT_EQ(runCommand("echo early; exec >&-; sleep 100"), "");
}

TEST_F(RunCommandTest, GrandchildHoldingTheOutputIsKilledAtTheLimit) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  EXPECT_EQ(runCommand("sleep 100 & echo $! > " + pidFile + "; echo x"), "");
  pid_t grandchild = std::atoi(readFileText(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::processEnds(grandchild));
}

TEST_F(RunCommandTest, ProcessesLeftInTheGroupEndWithTheCommand) {
  TempDir dir;
  std::string pidFile = dir.file("pid");
  EXPECT_EQ(runCommand("sleep 100 >/dev/null & echo $! > " + pidFile + "; echo x"), "x");
  pid_t grandchild = std::atoi(readFileText(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::processEnds(grandchild));
}

TEST_F(RunCommandTest, OutputPastTheCapGivesNothing) {
  EXPECT_EQ(runCommand("yes"), "");
  std::string cap = std::to_string(kCommandOutputCap);
  std::string overCap = std::to_string(kCommandOutputCap + 1);
  EXPECT_EQ(runCommand("head -c " + cap + " /dev/zero | tr '\\0' x"),
            std::string(kCommandOutputCap, 'x'));
  EXPECT_EQ(runCommand("head -c " + overCap + " /dev/zero | tr '\\0' x"), "");
}

class IgnoredSigchldTest : public RunCommandTest {
 protected:
  void SetUp() override {
    RunCommandTest::SetUp();
    saved_ = signal(SIGCHLD, SIG_IGN);
  }
  void TearDown() override {
    signal(SIGCHLD, saved_);
    RunCommandTest::TearDown();
  }

 private:
  sighandler_t saved_ = SIG_DFL;
};

TEST_F(IgnoredSigchldTest, OutputIsStillReturned) {
  EXPECT_EQ(runCommand("echo hello"), "hello");
  EXPECT_EQ(runCommand("uname -s"), "Linux");
}

TEST_F(IgnoredSigchldTest, TimeLimitStillHolds) { EXPECT_EQ(runCommand("sleep 100"), ""); }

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

  std::string status = runCommand("grep Sig /proc/self/status");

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

  std::string slow = runCommand("sleep 0.3; echo done");
  std::string direct = runCommand("uname -s");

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

  std::string count = runCommand("wc -c");

  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  EXPECT_EQ(count, "0");
}

TEST_F(RunCommandTest, WorksWithClosedStandardDescriptors) {
  int savedIn = dup(STDIN_FILENO);
  int savedOut = dup(STDOUT_FILENO);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);

  std::string shell = runCommand("echo via-shell | cat");
  std::string direct = runCommand("uname -s");

  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  EXPECT_EQ(shell, "via-shell");
  EXPECT_EQ(direct, "Linux");
}

TEST_F(RunCommandTest, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  const std::string odd = "a b;$(touch " + dir.file("touched") + ")*'\"\n";
  EXPECT_EQ(runCommandArgs({"printf", "%s|%s", odd, "second"}), odd + "|second");
  EXPECT_FALSE(pathExists(dir.file("touched")));
  EXPECT_EQ(runCommandArgs({}), "");
  EXPECT_EQ(runCommandArgs({"no-such-program-here"}), "");
}

}  // namespace
}  // namespace quillmar
