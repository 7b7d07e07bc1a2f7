// Runs a command-line tool with its standard input from a string and
// collects its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace quillmar::testing {

struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the child's peak resident memory
};

ToolRun runTool(const std::vector<std::string>& argv, const std::string& input = "",
                const std::vector<std::string>& extraEnv = {});

// A fresh directory under the test's temporary directory.
std::string makeTempDir();
void writeFile(const std::string& path, const std::string& content);

}  // namespace quillmar::testing
