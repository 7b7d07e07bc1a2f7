#include "unique/command_batch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "unique/chunked_text.h"
#include "unique/unique_fd.h"

namespace quillmar {
namespace {

// read() chunks as fgets() with this buffer would cut them.
constexpr size_t kOutputChunkSize = 128;

constexpr long long kNsPerMs = 1000000;
// How long a killed child may take to exit before it is left behind.
constexpr long long kKillGraceNs = 100 * kNsPerMs;
// Without a pid descriptor, exits are polled with pauses that grow to this.
constexpr long long kFirstExitPauseNs = 50000;
constexpr long long kLongestExitPauseNs = 5 * kNsPerMs;
// With no room for a command (descriptors or processes used up) and none of
// the batch's running to make some, starts are tried again after pauses
// that grow to this.
constexpr long long kFirstStartPauseNs = kNsPerMs;
constexpr long long kLongestStartPauseNs = 20 * kNsPerMs;
// How long the end of a batch waits, in all, for killed commands that had
// not exec'd yet to let go of the memory they ran on.
constexpr long long kMemoryWaitNs = 100 * kNsPerMs;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// An app may have closed its standard descriptors, so a new pipe can land on
// 0, 1 or 2, where the child's redirections would overwrite it.
bool moveAboveStdio(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  fd.reset(moved);
  return moved >= 0;
}

}  // namespace

enum class ChildPhase {
  kQueued,
  kReading,  // output open
  kExiting,  // output ended, waiting for the child's own exit
  kDying,    // killed, waiting a short while for it to exit
  kEnded,
};

struct CommandChild {
  CommandArgs args;
  ChildPhase phase = ChildPhase::kQueued;
  bool soon = false;
  StartedCommand command;
  UniqueFd output;
  long long deadlineNs = 0;
  long long nextExitCheckNs = 0;
  long long exitPauseNs = kFirstExitPauseNs;
  size_t outputSize = 0;
  ChunkedText text{kOutputChunkSize};
  bool succeeded = false;
  std::string result;
};

namespace {

int pidFdOf(const CommandChild& child) { return child.command.pidFd; }

// `exited`: the command was seen to exit, or to be reaped by someone else.
void endChild(CommandChild& child, bool succeeded, bool exited = false) {
  child.output.reset();
  releaseCommand(child.command, exited);
  child.phase = ChildPhase::kEnded;
  child.succeeded = succeeded;
  if (!succeeded) return;
  child.result = child.text.take();
  dropTrailingNewline(child.result);
}

// Kills the command by its id, for one that left its group, and by group.
void killChild(CommandChild& child, long long now) {
  child.output.reset();
  child.phase = ChildPhase::kDying;
  child.deadlineNs = now + kKillGraceNs;
  killCommandGroup(child.command);
  // A command not watched cannot be seen to die: it is left at once.
  if (!commandWatched(child.command) || commandExit(child.command) == ExitState::kGone) {
    endChild(child, false);
    return;
  }
  // A child that may not be signalled (a set-user-id program) is left
  // at once rather than waited for.
  if (!killCommand(child.command)) endChild(child, false);
}

// The command has exited, or someone else reaped it, or its output ended
// and its exit cannot be seen: whatever it left in its group is ended now,
// and it is reaped.
void finishExited(CommandChild& child) {
  killCommandGroup(child.command);
  endChild(child, child.phase == ChildPhase::kExiting, true);
}

void readOutput(CommandChild& child, long long now, bool childExited);

void checkExit(CommandChild& child, long long now) {
  if (!commandWatched(child.command)) {
    if (child.phase == ChildPhase::kExiting) finishExited(child);
    return;
  }
  if (pidFdOf(child) < 0 && now < child.nextExitCheckNs) return;
  ExitState state = commandExit(child.command);
  if (state == ExitState::kRunning) {
    if (pidFdOf(child) < 0) {
      child.nextExitCheckNs = now + child.exitPauseNs;
      child.exitPauseNs = std::min(child.exitPauseNs * 2, kLongestExitPauseNs);
    }
  } else if (child.phase == ChildPhase::kReading) {
    readOutput(child, now, true);
  } else {
    finishExited(child);
  }
}

// Reads what the pipe holds. The output ends at its end, or once the child
// has exited and the pipe is empty: a process forked elsewhere in the app
// holds a copy of the write end for as long as it lives.
void readOutput(CommandChild& child, long long now, bool childExited) {
  char buffer[16384];
  for (;;) {
    ssize_t count = read(child.output.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN && !childExited) return;
    if (count <= 0) break;  // end of output; a read error ends it too
    child.outputSize += static_cast<size_t>(count);
    if (child.outputSize > kCommandOutputCap) {
      killChild(child, now);
      return;
    }
    child.text.append(buffer, static_cast<size_t>(count));
  }
  child.output.reset();
  child.phase = ChildPhase::kExiting;
  child.nextExitCheckNs = now;
  checkExit(child, now);
}

enum class StartOutcome { kStarted, kNoRoom, kFailed };

// Out of descriptors, processes or memory for now: room may come when a
// command ends.
StartOutcome failure(int error) {
  bool noRoom = error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
  return noRoom ? StartOutcome::kNoRoom : StartOutcome::kFailed;
}

StartOutcome startChild(CommandChild& child, long long now, long long batchDeadlineNs,
                        bool withAnchor) {
  if (child.args.empty() || child.args.front().empty()) return StartOutcome::kFailed;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failure(errno);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (!moveAboveStdio(readEnd) || !moveAboveStdio(writeEnd)) return failure(errno);
  if (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return StartOutcome::kFailed;

  child.command = startCommand(child.args, writeEnd.get(), withAnchor);
  writeEnd.reset();
  if (child.command.pid < 0) return failure(child.command.error);
  child.output.reset(readEnd.release());
  child.phase = ChildPhase::kReading;
  child.deadlineNs = std::min(now + kCommandTimeLimitMs * kNsPerMs, batchDeadlineNs);
  child.nextExitCheckNs = now + child.exitPauseNs;
  return StartOutcome::kStarted;
}

// What one round of the loop waits for: for each descriptor, its child.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<CommandChild*> owners;
  long long wakeNs = 0;
};

void addPollFd(int fd, CommandChild& child, PollSet& polls) {
  polls.fds.push_back({fd, POLLIN, 0});
  polls.owners.push_back(&child);
}

// A running child is watched for its output and for its exit, whichever
// comes first.
void addPoll(CommandChild& child, PollSet& polls) {
  if (child.phase == ChildPhase::kEnded || child.phase == ChildPhase::kQueued) return;
  polls.wakeNs = std::min(polls.wakeNs, child.deadlineNs);
  if (child.phase == ChildPhase::kReading) addPollFd(child.output.get(), child, polls);
  if (pidFdOf(child) >= 0) {
    addPollFd(pidFdOf(child), child, polls);
  } else if (commandWatched(child.command)) {
    polls.wakeNs = std::min(polls.wakeNs, child.nextExitCheckNs);
  }
}

void handleReady(CommandChild& child, int fd, long long now) {
  if (child.phase == ChildPhase::kReading && fd == child.output.get()) {
    readOutput(child, now, false);
  } else if (child.phase != ChildPhase::kEnded && fd == pidFdOf(child)) {
    checkExit(child, now);
  }
}

void handleDue(CommandChild& child, long long now) {
  if (child.phase == ChildPhase::kEnded || child.phase == ChildPhase::kQueued) return;
  if (pidFdOf(child) < 0) checkExit(child, now);
  if (child.phase == ChildPhase::kEnded || now < child.deadlineNs) return;
  if (child.phase == ChildPhase::kDying) {
    endChild(child, false);  // would not die: left to init, or unreaped
  } else {
    killChild(child, now);
  }
}

}  // namespace

CommandBatch::CommandBatch() : startPauseNs_(kFirstStartPauseNs) {}

CommandBatch::~CommandBatch() {
  enterLoop();
  long long now = loopNow();
  for (const std::unique_ptr<CommandChild>& child : children_) {
    if (child->phase == ChildPhase::kQueued) endChild(*child, false);
    if (child->phase == ChildPhase::kReading || child->phase == ChildPhase::kExiting) {
      killChild(*child, now);
    }
  }
  leaveLoop();
  while (!allEnded()) step(true);
  // A child that never lets go (stuck in the kernel before its exec) keeps
  // what it runs on: freeing it would let the child write into freed memory.
  long long memoryDeadline = monotonicNs() + kMemoryWaitNs;
  for (const std::unique_ptr<CommandChild>& child : children_) {
    freeCommandMemory(child->command, std::max(0LL, memoryDeadline - monotonicNs()));
  }
}

size_t CommandBatch::add(CommandArgs command, bool soon) {
  children_.push_back(std::make_unique<CommandChild>());
  children_.back()->args = std::move(command);
  children_.back()->soon = soon;
  enterLoop();
  startQueued(loopNow());
  leaveLoop();
  return children_.size() - 1;
}

void CommandBatch::enterLoop() { enteredNs_ = monotonicNs(); }

long long CommandBatch::loopNow() const { return loopNs_ + (monotonicNs() - enteredNs_); }

void CommandBatch::leaveLoop() { loopNs_ = loopNow(); }

void CommandBatch::advance() { step(false); }

void CommandBatch::waitOnce() { step(true); }

void CommandBatch::finish() {
  while (!allEnded()) step(true);
}

std::optional<std::string> CommandBatch::output(size_t index) const {
  if (index >= children_.size() || !children_[index]->succeeded) return std::nullopt;
  return children_[index]->result;
}

bool CommandBatch::ended(size_t index) const {
  return index < children_.size() && children_[index]->phase == ChildPhase::kEnded;
}

bool CommandBatch::allEnded() const {
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child->phase == ChildPhase::kEnded; });
}

void CommandBatch::startQueued(long long now) {
  size_t running = runningCount();
  for (bool soon : {true, false}) {
    for (const std::unique_ptr<CommandChild>& child : children_) {
      if (child->phase != ChildPhase::kQueued || child->soon != soon) continue;
      if (started_ && now >= deadlineNs_) {
        endChild(*child, false);
        continue;
      }
      if (running >= kMaxRunningCommands || !roomMayHaveCome(now)) return;
      if (!started_) {
        started_ = true;
        deadlineNs_ = now + kBatchTimeLimitMs * kNsPerMs;
      }
      StartOutcome outcome = startChild(*child, now, deadlineNs_, anchors_);
      if (child->command.anchorRefused) anchors_ = false;
      switch (outcome) {
        case StartOutcome::kStarted:
          ++running;
          noRoom_ = false;
          startPauseNs_ = kFirstStartPauseNs;
          break;
        case StartOutcome::kNoRoom:
          waitForRoom(now);
          return;
        case StartOutcome::kFailed:
          endChild(*child, false);
          break;
      }
    }
  }
}

size_t CommandBatch::runningCount() const {
  return static_cast<size_t>(
      std::count_if(children_.begin(), children_.end(), [](const auto& child) {
        return child->phase != ChildPhase::kQueued && child->phase != ChildPhase::kEnded;
      }));
}

size_t CommandBatch::endedCount() const {
  return static_cast<size_t>(
      std::count_if(children_.begin(), children_.end(),
                    [](const auto& child) { return child->phase == ChildPhase::kEnded; }));
}

// The queue waits until one of the batch's commands ends, or, when none of
// them runs, for a pause.
void CommandBatch::waitForRoom(long long now) {
  noRoom_ = true;
  endedAtNoRoom_ = endedCount();
  retryNs_ = now + startPauseNs_;
  startPauseNs_ = std::min(startPauseNs_ * 2, kLongestStartPauseNs);
}

bool CommandBatch::roomMayHaveCome(long long now) const {
  return !noRoom_ || now >= retryNs_ || endedCount() != endedAtNoRoom_;
}

// One round of the loop: waits (when asked) for output, an exit or the
// nearest deadline, then handles everything that is due.
void CommandBatch::step(bool wait) {
  enterLoop();
  long long now = loopNow();
  startQueued(now);
  if (allEnded()) return leaveLoop();
  PollSet polls;
  polls.wakeNs = now + kCommandTimeLimitMs * kNsPerMs;
  bool queued = false;
  for (const std::unique_ptr<CommandChild>& child : children_) {
    addPoll(*child, polls);
    queued |= child->phase == ChildPhase::kQueued;
  }
  if (queued && noRoom_) polls.wakeNs = std::min({polls.wakeNs, retryNs_, deadlineNs_});
  long long waitNs = wait ? std::max(0LL, polls.wakeNs - now) : 0;
  timespec timeout{static_cast<time_t>(waitNs / 1000000000LL),
                   static_cast<long>(waitNs % 1000000000LL)};
  int ready = ppoll(polls.fds.data(), polls.fds.size(), &timeout, nullptr);
  now = loopNow();
  for (size_t i = 0; ready > 0 && i < polls.fds.size(); ++i) {
    if (polls.fds[i].revents != 0) handleReady(*polls.owners[i], polls.fds[i].fd, now);
  }
  for (const std::unique_ptr<CommandChild>& child : children_) handleDue(*child, now);
  startQueued(now);
  leaveLoop();
}

}  // namespace quillmar
