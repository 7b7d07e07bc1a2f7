#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/native/test_support.h"
#include "unique/cpu_kernel_probes.h"
#include "unique/hardware_files.h"
#include "unique/readers.h"
#include "unique/row_commands.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

const UniqueRow& uniqueRow(const std::string& key) {
  for (const UniqueRow& row : kUniqueRows) {
    if (key == row.key) return row;
  }
  ADD_FAILURE() << "no row " << key;
  return kUniqueRows[0];
}

TEST(JoinKernelRelease, NeedsTheRelease) {
  const struct {
    const char* release;
    const char* version;
    const char* expected;
  } cases[] = {
      {"4.14.186", "#1 SMP PREEMPT", "4.14.186 #1 SMP PREEMPT"},
      {"4.14.186", "", "4.14.186"},
      {"", "#1 SMP PREEMPT", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinKernelRelease(c.release, c.version), c.expected) << c.release << "|" << c.version;
  }
}

// A directory of stand-in programs put first on PATH: each records its
// arguments, one a line, in "<name>.log".
class FakeProgramsTest : public ::testing::Test {
 protected:
  void addProgram(const std::string& name, const std::string& body) {
    writeScript(dir_.file(name), "printf '%s\\n' \"$*\" >> " + log(name) + "\n" + body);
  }
  std::string log(const std::string& name) const { return dir_.file(name + ".log"); }
  std::string calls(const std::string& name) const { return readFileText(log(name)); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

TEST_F(FakeProgramsTest, BoardPlatformIsTheFirstPropertySet) {
  // getprop prints the value and a newline, an empty line when unset.
  addProgram("getprop",
             "[ -f \"" + dir().path() + "/$1\" ] && cat \"" + dir().path() + "/$1\"\necho\n");
  ScopedEnv path("PATH", testing::pathWithFirst(dir().path()).c_str());
  const struct {
    const char* property;
    const char* expected;
    const char* calls;
  } cases[] = {
      {"ro.board.platform", "msmnile", "ro.board.platform"},
      {"ro.hardware", "qcom", "ro.board.platform\nro.hardware"},
      {"ro.boot.hardware", "hw", "ro.board.platform\nro.hardware\nro.boot.hardware"},
      {nullptr, "", "ro.board.platform\nro.hardware\nro.boot.hardware"},
  };
  for (const auto& c : cases) {
    for (const char* name :
         {"ro.board.platform", "ro.hardware", "ro.boot.hardware", "getprop.log"}) {
      unlink(dir().file(name).c_str());
    }
    if (c.property != nullptr) writeFile(dir().file(c.property), c.expected);
    RowOutputs outputs;
    EXPECT_EQ(firstOutput(uniqueRow("s").commands, outputs), c.expected) << c.expected;
    EXPECT_EQ(calls("getprop"), c.calls) << c.expected;
  }
}

TEST_F(FakeProgramsTest, NoSuGivesNoVersion) {
  ScopedEnv path("PATH", dir().path().c_str());
  RowOutputs outputs;
  EXPECT_EQ(firstOutput(uniqueRow("su_v").commands, outputs), "");
}

TEST_F(FakeProgramsTest, DataListingNameIsOneLiteralArgument) {
  addProgram("ls", "printf '%s' \"$LS_OUTPUT\"\n");
  ScopedEnv path("PATH", testing::pathWithFirst(dir().path()).c_str());
  std::string touched = dir().file("touched");
  const struct {
    std::string name;
    const char* output;
    const char* expected;
  } cases[] = {
      {"com.example.app", "files", "1"},
      {"com.example.app", "", "0"},
      {"", "cache", "1"},
      {"a b", "x", "1"},
      {"x;touch " + touched, "x", "1"},
      {"$(touch " + touched + ")", "", "0"},
      {"`touch " + touched + "` *", "", "0"},
      {std::string(300, 'n'), "", "0"},
  };
  for (const auto& c : cases) {
    unlink(log("ls").c_str());
    ScopedEnv output("LS_OUTPUT", c.output);
    RowOutputs outputs;
    EXPECT_EQ(listAppDataDirectory(kAppDataListingCommand, c.name, outputs), c.expected) << c.name;
    EXPECT_EQ(calls("ls"), "/data/data/" + c.name) << c.name;
  }
  EXPECT_FALSE(pathExists(touched));
}

TEST_F(FakeProgramsTest, NoListProgramMeansNoListing) {
  if (pathExists("/system/bin/ls")) GTEST_SKIP() << "this system has /system/bin/ls";
  addProgram("ls", "echo listed\n");
  ScopedEnv path("PATH", testing::pathWithFirst(dir().path()).c_str());
  const UniqueRow& row = uniqueRow("mo");
  RowOutputs outputs;
  EXPECT_EQ(probeAppDataListing(row.paths[0], row.commands[0], outputs), "2");
  EXPECT_FALSE(pathExists(log("ls")));
}

TEST(CpuProbes, FrequencyRangeKeepsItsDashWithoutFiles) {
  TempDir dir;
  EXPECT_EQ(readCpuFrequencyRange(dir.file("min").c_str(), dir.file("max").c_str()), "-");
}

TEST(CpuProbes, BootIdIsTheIdentifierAlone) {
  const UniqueRow& row = uniqueRow("boot");
  RowOutputs outputs;
  std::string id = readFileOrCommand(row.paths[0], row.commands[0], outputs);
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(id.find('\n'), std::string::npos);
}

// Writes each file with its own name as its text, runs `read` and returns
// the names in the order the reader opened them, as inotify reports them.
std::vector<std::string> readOrder(const TempDir& dir, const std::vector<std::string>& names,
                                   const std::function<void()>& read) {
  int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watcher, 0);
  std::map<int, std::string> folders;  // watch descriptor -> prefix
  for (const std::string& name : names) writeFile(dir.file(name), name);
  for (const std::string& name : names) {
    std::string prefix = name.substr(0, name.rfind('/') + 1);
    int watch = inotify_add_watch(watcher, dir.file(prefix).c_str(), IN_OPEN);
    folders[watch] = prefix;
  }
  read();
  std::vector<std::string> order;
  alignas(inotify_event) char buffer[4096];
  ssize_t size = ::read(watcher, buffer, sizeof buffer);
  for (ssize_t at = 0; at < size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0) order.push_back(folders[event->wd] + event->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  close(watcher);
  return order;
}

TEST(ReadOrder, JoinedTextsAreReadLeftToRight) {
  TempDir dir;
  mkdir(dir.file("card").c_str(), 0700);
  std::string clock;
  EXPECT_EQ(
      readOrder(
          dir, {"min", "max"},
          [&] { clock = readCpuFrequencyRange(dir.file("min").c_str(), dir.file("max").c_str()); }),
      (std::vector<std::string>{"min", "max"}));
  EXPECT_EQ(clock, "min-max");
  std::string flash;
  EXPECT_EQ(readOrder(dir, {"card/name", "card/manfid"},
                      [&] { flash = readFirstCardId({dir.file("card/")}); }),
            (std::vector<std::string>{"card/name", "card/manfid"}));
  EXPECT_EQ(flash, "card/namecard/manfid");
}

// A card directory: whether it exists, and its "name" and "manfid" files
// (nullptr: no such file).
struct Card {
  bool exists;
  const char* name;
  const char* manfid;
};

constexpr Card kNoCard = {false, nullptr, nullptr};

void makeCard(const std::string& directory, const Card& card) {
  if (!card.exists) return;
  mkdir(directory.c_str(), 0700);
  if (card.name != nullptr) writeFile(directory + "/name", card.name);
  if (card.manfid != nullptr) writeFile(directory + "/manfid", card.manfid);
}

TEST(ReadFirstCardId, TheFirstExistingDirectoryDecides) {
  const struct {
    const char* what;
    Card first;
    Card second;
    const char* expected;
  } cases[] = {
      {"both files, joined without newlines",
       {true, "HAG4a2\n", "0x000090\n"},
       {true, "X", "Y"},
       "HAG4a20x000090"},
      {"name missing", {true, nullptr, "0x15\n"}, kNoCard, "0x15"},
      {"manfid missing", {true, "name", nullptr}, kNoCard, "name"},
      {"first empty, second not tried", {true, nullptr, nullptr}, {true, "X", "Y"}, ""},
      {"only the second", kNoCard, {true, "second\n", "0x11\n"}, "second0x11"},
      {"neither", kNoCard, kNoCard, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    makeCard(dir.file("first"), c.first);
    makeCard(dir.file("second"), c.second);
    EXPECT_EQ(readFirstCardId({dir.file("first/"), dir.file("second/")}), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quillmar
