#include "unique/readers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

TEST(ReadProcessCmdline, GivesTheFirstArgumentOnly) {
  char program[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, program, nullptr, nullptr, argv, environ), 0);
  std::string pidText = std::to_string(pid);
  // The spawn returns while exec is still setting up the new arguments.
  std::string name;
  for (int i = 0; i < 500 && name.empty(); ++i) {
    usleep(2000);
    name = readProcessCmdline(pidText);
  }

  EXPECT_EQ(name, "sleep");

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(readProcessCmdline(pidText), "");
}

TEST(ReadProcessCmdline, EmptyIdReadsNothing) { EXPECT_EQ(readProcessCmdline(""), ""); }

TEST(ReadProcessCmdline, ReadsTheCallersOwnName) {
  std::string name = readProcessCmdline(currentPidText());
  EXPECT_NE(name.find("quillmar-native-tests"), std::string::npos) << name;
}

}  // namespace
}  // namespace quillmar
