#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "tests/native/test_support.h"
#include "unique/readers.h"
#include "unique/row_commands.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

const RowCommands& commandsOf(const char* key) {
  for (const UniqueRow& row : kUniqueRows) {
    if (std::string(row.key) == key) return row.commands;
  }
  for (const BuildPropertyRow& row : kBuildPropertyRows) {
    if (std::string(row.key) == key) return row.commands;
  }
  static const RowCommands none{};
  return none;
}

// Stand-ins of the rows' programs: each logs "program arguments" as a line;
// getprop prints the file named after the property, then a newline.
class RowOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"uname", "su", "cat", "ls"}) {
      writeScript(dir_.file(program), logLine(program));
    }
    writeScript(dir_.file("getprop"), logLine("getprop") + "[ -f \"" + dir_.path() +
                                          "/$1\" ] && /bin/cat \"" + dir_.path() + "/$1\"\necho\n");
  }
  std::string logLine(const std::string& program) const {
    return "echo \"" + program + " $*\" >> " + dir_.file("calls") + "\n";
  }
  void setProperty(const std::string& name, const std::string& value) const {
    writeFile(dir_.file(name), value);
  }
  std::multiset<std::string> calls() const {
    std::istringstream lines(readFileText(dir_.file("calls")));
    std::multiset<std::string> result;
    for (std::string line; std::getline(lines, line);) result.insert(line);
    return result;
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

TEST_F(RowOutputsTest, RunsWhatTheRowsRunOneByOneAndNothingElse) {
  if (readFileText("/proc/version").empty() || pathExists("/system/bin/ls")) {
    GTEST_SKIP() << "needs a readable /proc/version and no /system/bin/ls";
  }
  setProperty("ro.config.marketing_name", "Marketing");
  setProperty("ro.hardware", "qcom");
  setProperty("ro.product.model", "Model");
  ScopedEnv path("PATH", dir().path().c_str());

  RowOutputs outputs;
  outputs.start();
  outputs.collect();
  // The first of each chain that prints, nothing after it; a command of two
  // rows ("getprop ro.hardware" for "har" and "s") once; no fallback of a
  // file that reads.
  const std::multiset<std::string> expected = {
      "getprop ro.product.manufacturer",
      "getprop ro.product.brand",
      "getprop ro.product.model",
      "getprop ro.build.version.release",
      "getprop ro.build.version.sdk",
      "getprop ro.product.name",
      "getprop ro.product.cpu.abi",
      "getprop ro.product.cpu.abilist",
      "uname -m",
      "getprop ro.semc.product.name",
      "getprop ro.config.marketing_name",
      "getprop ro.hardware",
      "su -v",
      "getprop ro.zygote",
      "getprop ro.board.platform",
  };
  EXPECT_EQ(calls(), expected);

  EXPECT_EQ(firstOutput(commandsOf("model_name"), outputs), "Marketing");
  EXPECT_EQ(firstOutput(commandsOf("s"), outputs), "qcom");
  EXPECT_EQ(firstOutput(commandsOf("model_s"), outputs), "Model");
  EXPECT_EQ(firstOutput(commandsOf("a"), outputs), "");
  EXPECT_EQ(calls(), expected) << "the rows' outputs were all collected";
}

TEST_F(RowOutputsTest, ChainsGoOnRoundByRoundWhileNothingPrints) {
  setProperty("persist.sys.exif.model", "Exif");
  ScopedEnv path("PATH", dir().path().c_str());
  RowOutputs outputs;
  outputs.start();
  outputs.collect();
  std::multiset<std::string> ran = calls();
  for (const char* property :
       {"ro.semc.product.name", "ro.config.marketing_name", "ro.product.nickname",
        "persist.sys.exif.model", "ro.board.platform", "ro.hardware", "ro.boot.hardware"}) {
    EXPECT_EQ(ran.count(std::string("getprop ") + property), 1u) << property;
  }
  EXPECT_EQ(firstOutput(commandsOf("model_name"), outputs), "Exif");
  EXPECT_EQ(firstOutput(commandsOf("s"), outputs), "");
  EXPECT_EQ(calls(), ran);
}

TEST_F(RowOutputsTest, WithoutStartEachCommandRunsWhenAskedFor) {
  setProperty("ro.hardware", "qcom");
  ScopedEnv path("PATH", dir().path().c_str());
  RowOutputs outputs;
  EXPECT_EQ(firstOutput(commandsOf("s"), outputs), "qcom");
  EXPECT_EQ(calls(),
            (std::multiset<std::string>{"getprop ro.board.platform", "getprop ro.hardware"}));
}

}  // namespace
}  // namespace quillmar
