// Commands run side by side on the calling thread, under one deadline.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unique/child_process.h"

namespace quillmar {

// A command that runs longer is killed with its process group.
inline constexpr int kCommandTimeLimitMs = 2000;
// Every command of one batch has ended this long after the batch's first
// start, in the batch's own time (see CommandBatch).
inline constexpr int kBatchTimeLimitMs = 2500;
// Output past this size makes the result empty, as for a timed-out command.
inline constexpr size_t kCommandOutputCap = size_t{1} << 20;
// Children of one batch that run at the same time.
inline constexpr size_t kMaxRunningCommands = 8;

struct CommandChild;

// Commands run side by side on the calling thread: up to kMaxRunningCommands
// children at once, all pipes and exits watched in one poll loop. Each command
// keeps its own time limit and output cap, and the whole batch ends within
// kBatchTimeLimitMs of its first start. These times are the batch's own: the
// time spent in its calls (add, advance, waitOnce, finish, the destructor),
// the only time in which it can start, read and end commands. The caller's
// work between the calls does not count, so a slow caller drops no command,
// and the calls together wait no longer than the batch's limit and a killed
// command's short grace. A command is killed by its id and by its process
// group; one that does not die is left to init and its output dropped. A
// command that finds no room to start (descriptors or processes used up)
// stays queued until a running one ends, or for a short pause when none
// runs, until the batch's deadline. The destructor ends whatever still runs.
class CommandBatch {
 public:
  CommandBatch();
  ~CommandBatch();
  CommandBatch(const CommandBatch&) = delete;
  CommandBatch& operator=(const CommandBatch&) = delete;

  // Queues the command, starts it when a slot is free, and returns its index.
  // A command added `soon` starts before those queued without.
  size_t add(CommandArgs command, bool soon = false);
  // Handles the output and exits that are ready, without waiting.
  void advance();
  // Waits for the next output, exit or deadline, and handles it.
  void waitOnce();
  // Waits until every command added so far has ended.
  void finish();
  bool ended(size_t index) const;
  bool allEnded() const;
  // The output of a command that ran to its end, with one trailing newline
  // dropped; none when it never started, failed, was killed or has not ended.
  std::optional<std::string> output(size_t index) const;

 private:
  void step(bool wait);
  void startQueued(long long now);
  size_t runningCount() const;
  size_t endedCount() const;
  void waitForRoom(long long now);
  bool roomMayHaveCome(long long now) const;
  // The batch's clock: the time spent in its calls so far.
  void enterLoop();
  long long loopNow() const;
  void leaveLoop();

  std::vector<std::unique_ptr<CommandChild>> children_;
  long long loopNs_ = 0;
  long long enteredNs_ = 0;
  long long deadlineNs_ = 0;
  bool started_ = false;
  // Cleared when the kernel refuses the children that anchor process groups.
  bool anchors_ = true;
  // Set when a command found no room to start: the queue waits until a
  // command ends (the count of ended ones moves) or until retryNs_.
  bool noRoom_ = false;
  size_t endedAtNoRoom_ = 0;
  long long retryNs_ = 0;
  long long startPauseNs_ = 0;
};

}  // namespace quillmar
