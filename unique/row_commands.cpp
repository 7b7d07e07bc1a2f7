#include "unique/row_commands.h"

#include "unique/readers.h"

namespace quillmar {

std::vector<std::string> commandArgs(const RowCommand& command, const std::string& processName) {
  std::vector<std::string> args;
  for (const char* word : command.words) {
    if (word == nullptr) break;
    args.emplace_back(word);
  }
  if (command.appendsProcessName && !args.empty()) args.back() += processName;
  return args;
}

std::string runRowCommand(const RowCommand& command, const std::string& processName) {
  return runCommand(commandArgs(command, processName));
}

std::string firstOutput(const RowCommands& commands) {
  std::string output;
  for (const RowCommand& command : commands) {
    if (command.words[0] == nullptr) break;
    if (command.run == CommandRun::kIfPreviousEmpty && !output.empty()) break;
    output = runRowCommand(command);
  }
  return output;
}

}  // namespace quillmar
