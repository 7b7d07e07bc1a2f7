#include "tests/worker/shard_checks.h"

#include <filesystem>
#include <sstream>

#include "tests/opener/run_tool.h"

namespace quillmar::testing {

TempFolder::TempFolder() : path_(makeTempDir()) {}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<EntryKey> producedEntries(const std::string& output) {
  std::vector<EntryKey> entries;
  std::istringstream lines(output);
  std::string stream;
  std::string id;
  while (lines >> stream >> id) entries.emplace_back(stream, id);
  return entries;
}

}  // namespace quillmar::testing
