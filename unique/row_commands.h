// Runs the commands of the "unique" and "br_list" rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "unique/command_batch.h"
#include "unique/readers.h"
#include "unique/unique_rows.h"

namespace quillmar {

// The outputs of the rows' commands for one call, run side by side in one
// batch. `start` queues every command that the rows run whatever another
// command prints (it looks at the paths and files that decide the others);
// `collect` queues each fallback once the command before it has ended with
// nothing printed, and waits until all have ended, so the commands run are
// those that the rows run one by one. A command asked for that has not run
// runs then, in the same batch. Without `start`, every command runs when it
// is asked for.
class RowOutputs {
 public:
  void start();
  void collect();
  // Handles what is ready without waiting, and queues the fallbacks due.
  void advance();
  std::string output(const CommandArgs& command);

 private:
  bool queueNextRound();
  bool queueRowCommands(const char* path, const RowCommands& commands);
  // Each path and file is looked at once per call.
  bool knownPathExists(const char* path);
  bool fileIsEmpty(const char* path);
  size_t queueRowCommand(const RowCommand& command, bool& queued);
  // The index of the command in the batch; a command not there yet is
  // queued and `queued` set. A command of several rows runs once. Fallbacks
  // start `soon`, before the commands queued at the start.
  size_t queue(const CommandArgs& command, bool& queued, bool soon = false);

  CommandBatch batch_;
  std::vector<std::pair<CommandArgs, size_t>> commands_;
  std::vector<std::pair<const RowCommand*, size_t>> rowCommands_;
  std::vector<std::pair<const char*, bool>> paths_;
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
