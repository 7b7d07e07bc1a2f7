#include "unique/row_commands.h"

#include <algorithm>
#include <cstring>

namespace quillmar {
namespace {

// The program and its arguments; `processName` ends the last word when the
// command asks for it.
CommandArgs commandArgs(const RowCommand& command, const std::string& processName) {
  CommandArgs args;
  for (const char* word : command.words) {
    if (word == nullptr) break;
    args.emplace_back(word);
  }
  if (command.appendsProcessName && !args.empty()) args.back() += processName;
  return args;
}

bool hasFallbacks(const RowCommands& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const RowCommand& command) {
    return command.run == CommandRun::kIfPreviousEmpty;
  });
}

}  // namespace

void RowOutputs::start() { queueNextRound(); }

// A fallback is queued as soon as the command before it has ended empty.
void RowOutputs::collect() {
  while (queueNextRound() || !batch_.allEnded()) batch_.waitOnce();
}

void RowOutputs::advance() {
  batch_.advance();
  queueNextRound();
}

std::string RowOutputs::output(const CommandArgs& command) {
  bool queued = false;
  size_t index = queue(command, queued);
  batch_.finish();
  return batch_.output(index).value_or(std::string());
}

// Walks every row's commands as the rows would run them, as far as the
// outputs known so far allow, and queues what they would run next. Rows with
// fallbacks go first, so that their fallbacks can start early.
bool RowOutputs::queueNextRound() {
  bool queued = false;
  for (bool fallbackRows : {true, false}) {
    for (const BuildPropertyRow& row : kBuildPropertyRows) {
      if (hasFallbacks(row.commands) == fallbackRows) {
        queued |= queueRowCommands(nullptr, row.commands);
      }
    }
    for (const UniqueRow& row : kUniqueRows) {
      if (hasFallbacks(row.commands) == fallbackRows) {
        queued |= queueRowCommands(row.paths[0], row.commands);
      }
    }
  }
  return queued;
}

bool RowOutputs::queueRowCommands(const char* path, const RowCommands& commands) {
  bool queued = false;
  bool hasPrevious = false;
  size_t previous = 0;
  for (const RowCommand& command : commands) {
    if (command.words[0] == nullptr) break;
    bool due = true;
    switch (command.run) {
      case CommandRun::kAlways:
        break;
      case CommandRun::kIfPathExists:
        due = knownPathExists(path);
        if (due && !processNameRead_) {
          processName_ = readProcessCmdline(currentPidText());
          processNameRead_ = true;
        }
        break;
      case CommandRun::kIfFileEmpty:
        due = fileIsEmpty(path);
        break;
      case CommandRun::kIfPreviousEmpty:
        due = hasPrevious && batch_.ended(previous) &&
              batch_.output(previous).value_or(std::string()).empty();
        break;
    }
    if (!due) return queued;
    previous = queueRowCommand(command, queued);
    hasPrevious = true;
  }
  return queued;
}

size_t RowOutputs::queueRowCommand(const RowCommand& command, bool& queued) {
  for (const auto& [known, index] : rowCommands_) {
    if (known == &command) return index;
  }
  size_t index = queue(commandArgs(command, processName_), queued,
                       command.run == CommandRun::kIfPreviousEmpty);
  rowCommands_.emplace_back(&command, index);
  return index;
}

bool RowOutputs::knownPathExists(const char* path) {
  for (const auto& [known, exists] : paths_) {
    if (std::strcmp(known, path) == 0) return exists;
  }
  bool exists = pathExists(path);
  paths_.emplace_back(path, exists);
  return exists;
}

bool RowOutputs::fileIsEmpty(const char* path) {
  for (const auto& [known, empty] : emptyFiles_) {
    if (std::strcmp(known, path) == 0) return empty;
  }
  bool empty = readFileText(path).empty();
  emptyFiles_.emplace_back(path, empty);
  return empty;
}

size_t RowOutputs::queue(const CommandArgs& command, bool& queued, bool soon) {
  for (const auto& [known, index] : commands_) {
    if (known == command) return index;
  }
  queued = true;
  size_t index = batch_.add(command, soon);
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
