#include "unique/readers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/native/test_support.h"

extern "C" char** environ;

namespace quillmar {
namespace {

using testing::TempDir;
using testing::writeFile;

struct FileCase {
  const char* name;
  std::string content;
  std::string expected;
};

TEST(ReadFileText, KeepsEverythingButOneTrailingNewline) {
  const FileCase cases[] = {
      {"plain", "abc", "abc"},
      {"one newline", "abc\n", "abc"},
      {"two newlines", "abc\n\n", "abc\n"},
      {"two lines", "one\ntwo\n", "one\ntwo"},
      {"carriage return", "abc\r\n", "abc\r"},
      {"blanks", "  abc \t", "  abc \t"},
      {"only a newline", "\n", ""},
      {"empty", "", ""},
      {"2000 bytes, no newline", std::string(2000, 'x'), std::string(2000, 'x')},
      {"NUL ends its line's chunk", std::string("ab\0cd\nef\n", 9), "abef"},
      // The first 511-byte chunk loses what follows its NUL; the second
      // starts at byte 511.
      {"NUL in a long line", std::string(10, 'a') + '\0' + std::string(589, 'b'),
       std::string(10, 'a') + std::string(89, 'b')},
  };
  TempDir dir;
  for (const FileCase& c : cases) {
    std::string path = dir.file("f");
    writeFile(path, c.content);
    EXPECT_EQ(readFileText(path), c.expected) << c.name;
  }
}

TEST(ReadFileText, GivesEmptyTextForWhatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(readFileText(""), "");
  EXPECT_EQ(readFileText(dir.file("missing")), "");
  EXPECT_EQ(readFileText(dir.path()), "");
}

// What is not a regular file would block, never end or fill the memory: a
// FIFO without a writer, a socket, endless devices, and links to them.
TEST(ReadFileText, ReadsOnlyRegularFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = dir.file("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero-link").c_str()), 0);
  writeFile(dir.file("regular"), "text\n");
  ASSERT_EQ(symlink(dir.file("regular").c_str(), dir.file("regular-link").c_str()), 0);

  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir.file("fifo"), ""},      {socketPath, ""},
      {"/dev/zero", ""},           {"/dev/urandom", ""},
      {dir.file("zero-link"), ""}, {dir.file("regular-link"), "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(readFileText(c.path), c.expected) << c.path;
  close(listener);
}

TEST(ReadFileText, StopsAtTheCap) {
  TempDir dir;
  const std::string line = "acc=0.0123,9.8066,0.1234\n";
  std::string big;
  while (big.size() < 3 * kFileReadCap) big += line;
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"exactly the cap", std::string(kFileReadCap, 'x'), std::string(kFileReadCap, 'x')},
      {"cap and a newline", std::string(kFileReadCap - 1, 'x') + "\n",
       std::string(kFileReadCap - 1, 'x')},
      {"one byte more", std::string(kFileReadCap, 'x') + "y", std::string(kFileReadCap, 'x')},
      {"three times the cap", big, big.substr(0, kFileReadCap)},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("f"), c.content);
    std::string text = readFileText(dir.file("f"));
    EXPECT_EQ(text.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(text == c.expected) << c.name;
  }
}

TEST(PathExists, TestsExistenceOnly) {
  TempDir dir;
  writeFile(dir.file("file"), "x");
  mkdir(dir.file("closed").c_str(), 0700);
  chmod(dir.file("closed").c_str(), 0);
  EXPECT_TRUE(pathExists(dir.file("file")));
  EXPECT_TRUE(pathExists(dir.path()));
  EXPECT_TRUE(pathExists(dir.file("closed")));
  EXPECT_FALSE(pathExists(dir.file("missing")));
  EXPECT_FALSE(pathExists(""));
}

// The name of a process that `argv` starts, read once exec has set it.
std::string cmdlineNameOf(std::vector<std::string> args, const std::string& expected) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return "no spawn";
  std::string pidText = std::to_string(pid);
  // The spawn may return before the exec (an emulated vfork does), or while
  // exec is still setting up the new arguments.
  std::string name;
  for (int i = 0; i < 500 && name != expected; ++i) {
    usleep(2000);
    name = readProcessCmdline(pidText);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (!readProcessCmdline(pidText).empty()) return "read after the process ended";
  return name;
}

TEST(ReadProcessCmdline, GivesTheFirstArgumentOnly) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"short arguments", {"sleep", "30"}},
      // The file is longer than any read chunk: nothing after the first NUL.
      {"long argument", {"perl", "-e", "sleep 30", std::string(2000, 'a')}},
      {"argument across the first chunk's end",
       {"perl", "-e", "sleep 30", std::string(500, 'b'), "tail"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmdlineNameOf(c.args, c.args[0]), c.args[0]) << c.name;
  }
}

TEST(ReadProcessCmdline, EmptyIdReadsNothing) { EXPECT_EQ(readProcessCmdline(""), ""); }

TEST(ReadProcessCmdline, ReadsTheCallersOwnName) {
  std::string name = readProcessCmdline(currentPidText());
  EXPECT_NE(name.find("quillmar-native-tests"), std::string::npos) << name;
}

}  // namespace
}  // namespace quillmar
