// Runs the commands of the "unique" and "br_list" rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "unique/readers.h"
#include "unique/unique_rows.h"

namespace quillmar {

// The program and its arguments; `processName` ends the last word when the
// command asks for it.
std::vector<std::string> commandArgs(const RowCommand& command,
                                     const std::string& processName = {});

// The outputs of the rows' commands for one call, run side by side in one
// batch. `start` queues every command that the rows run whatever another
// command prints (it looks at the paths and files that decide the others);
// `collect` then runs the fallbacks round by round, each only when the
// command before it printed nothing, so the commands run are those that the
// rows run one by one. A command asked for that has not run runs then, in the
// same batch. Without `start`, every command runs when it is asked for.
class RowOutputs {
 public:
  void start();
  void collect();
  // Handles what is ready without waiting.
  void advance() { batch_.advance(); }
  std::string output(const CommandArgs& command);

 private:
  bool queueNextRound();
  bool queueRowCommands(const char* path, const RowCommands& commands);
  bool fileIsEmpty(const char* path);
  // The index of the command in the batch; a command not there yet is
  // queued and `queued` set. A command of several rows runs once.
  size_t queue(const CommandArgs& command, bool& queued);

  CommandBatch batch_;
  std::vector<std::pair<CommandArgs, size_t>> commands_;
  std::vector<std::pair<const char*, bool>> emptyFiles_;
  std::string processName_;
  bool processNameRead_ = false;
};

std::string runRowCommand(const RowCommand& command, RowOutputs& outputs,
                          const std::string& processName = {});

// Runs the commands in turn and returns the first output that is not empty
// (the last one's, empty or not); the later commands are not run.
std::string firstOutput(const RowCommands& commands, RowOutputs& outputs);

}  // namespace quillmar
