#include "tests/native/command_runs.h"

namespace quillmar::testing {

std::string runCommand(const CommandArgs& command) {
  CommandBatch batch;
  size_t index = batch.add(command);
  batch.finish();
  return batch.output(index).value_or(std::string());
}

std::vector<std::string> runCommands(const std::vector<CommandArgs>& commands) {
  CommandBatch batch;
  for (const CommandArgs& command : commands) batch.add(command);
  batch.finish();
  std::vector<std::string> outputs;
  outputs.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    outputs.push_back(batch.output(i).value_or(std::string()));
  }
  return outputs;
}

}  // namespace quillmar::testing
