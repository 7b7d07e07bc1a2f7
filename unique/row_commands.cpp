#include "unique/row_commands.h"

#include <cstring>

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

void RowOutputs::start() { queueNextRound(); }

void RowOutputs::collect() {
  do {
    batch_.finish();
  } while (queueNextRound());
}

std::string RowOutputs::output(const CommandArgs& command) {
  bool queued = false;
  size_t index = queue(command, queued);
  batch_.finish();
  return batch_.output(index);
}

// Walks every row's commands as the rows would run them, as far as the
// outputs known so far allow, and queues what they would run next.
bool RowOutputs::queueNextRound() {
  bool queued = false;
  for (const UniqueRow& row : kUniqueRows) {
    if (row.source == UniqueSource::kBuildProperties) {
      for (const BuildPropertyRow& propertyRow : kBuildPropertyRows) {
        queued |= queueRowCommands(nullptr, propertyRow.commands);
      }
    }
    queued |= queueRowCommands(row.paths[0], row.commands);
  }
  return queued;
}

bool RowOutputs::queueRowCommands(const char* path, const RowCommands& commands) {
  bool queued = false;
  bool hasPrevious = false;
  size_t previous = 0;
  for (const RowCommand& command : commands) {
    if (command.words[0] == nullptr) break;
    bool runs = true;
    switch (command.run) {
      case CommandRun::kAlways:
        break;
      case CommandRun::kIfPathExists:
        runs = pathExists(path);
        if (runs && !processNameRead_) {
          processName_ = readProcessCmdline(currentPidText());
          processNameRead_ = true;
        }
        break;
      case CommandRun::kIfFileEmpty:
        runs = fileIsEmpty(path);
        break;
      case CommandRun::kIfPreviousEmpty:
        runs = hasPrevious && batch_.ended(previous) && batch_.output(previous).empty();
        break;
    }
    if (!runs) return queued;
    previous = queue(commandArgs(command, processName_), queued);
    hasPrevious = true;
  }
  return queued;
}

bool RowOutputs::fileIsEmpty(const char* path) {
  for (const auto& [known, empty] : emptyFiles_) {
    if (std::strcmp(known, path) == 0) return empty;
  }
  bool empty = readFileText(path).empty();
  emptyFiles_.emplace_back(path, empty);
  return empty;
}

size_t RowOutputs::queue(const CommandArgs& command, bool& queued) {
  for (const auto& [known, index] : commands_) {
    if (known == command) return index;
  }
  queued = true;
  size_t index = batch_.add(command);
  commands_.emplace_back(command, index);
  return index;
}

std::string runRowCommand(const RowCommand& command, RowOutputs& outputs,
                          const std::string& processName) {
  return outputs.output(commandArgs(command, processName));
}

std::string firstOutput(const RowCommands& commands, RowOutputs& outputs) {
  std::string output;
  for (const RowCommand& command : commands) {
    if (command.words[0] == nullptr) break;
    if (command.run == CommandRun::kIfPreviousEmpty && !output.empty()) break;
    output = runRowCommand(command, outputs);
  }
  return output;
}

}  // namespace quillmar
