// Starting a command from an app: a group anchor, cloned as vfork() does,
// starts the command's child beside the caller; neither touches anything of
// the app's. And looking at a command's exit, and ending it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {

// A program, found on PATH, and its arguments. No shell is involved, so no
// character of an argument has a meaning of its own.
using CommandArgs = std::vector<std::string>;

// The kernel's signal set, as its rt_ calls take it on every ABI we build for.
using KernelSigset = uint64_t;

// Closes every descriptor from `lowest` up with one system call; false when
// that failed and the descriptors are still open.
using CloseFromFunction = bool (*)(int lowest);
// A descriptor that becomes readable when the process exits; -1 on failure.
using PidFdFunction = int (*)(pid_t pid);

struct CommandMemory;

// A started command, and what it takes to watch it and end it.
struct StartedCommand {
  pid_t pid = -1;
  // > 0: the command's group, led by an anchor that started the command and
  // exited, so the command is init's child, never this process's to reap;
  // the anchor stays unreaped, and the group's id taken, until release.
  pid_t anchor = -1;
  int pidFd = -1;  // readable once the command has exited; -1 where none
  // Without pidFd: the command's start time as /proc/<pid>/stat gives it,
  // which tells the command from a later process with the same id. With
  // neither (no descriptor was left for them, or the anchor died first),
  // the command's exit cannot be seen, only the end of its output.
  std::string startTime;
  // What the command's child uses until it execs: freed by releaseCommand
  // when the child has let go of it, else by freeCommandMemory.
  CommandMemory* memory = nullptr;
  // Why the command could not be started (an errno value) when pid is -1:
  // EAGAIN, EMFILE, ENFILE and ENOMEM mean no room for now.
  int error = 0;
  // The kernel refused the anchor (user-mode emulators do): the command was
  // started without one, and later commands had best not ask for one.
  bool anchorRefused = false;
};

// Starts the program with its standard output on `outputFd`, standard input
// on /dev/null and nothing else of this process's descriptors. With
// `withAnchor` the command leads a group of its own below an anchor; where
// the kernel refuses the anchor, where there is room for one process only,
// or without `withAnchor`, the command is this process's own child, leading
// its own group. pid -1 when it could not be started.
StartedCommand startCommand(const CommandArgs& args, int outputFd, bool withAnchor);

enum class ExitState { kRunning, kExited, kGone };

// False for a command whose exit cannot be seen: it counts as running until
// its output ends or it is killed, and it is killed by its group only.
bool commandWatched(const StartedCommand& command);
// Looks without reaping. kGone: someone else reaped this process's own
// child (SIGCHLD ignored, or the app reaps every child).
ExitState commandExit(const StartedCommand& command);
// Kills the command's group, only while its id is known to be the
// command's: while the anchor is unreaped, or else while the command itself,
// the group's leader, is seen unreaped.
void killCommandGroup(const StartedCommand& command);
// Kills the command by its id, for one that left its group, while it is seen
// running; false when the kernel refused the signal, or when the command is
// not watched and its id may no longer be its own.
bool killCommand(const StartedCommand& command);
// Reaps the anchor, or the command itself once it has `exited`, and closes
// the pid descriptor. Nothing of it is this process's child afterwards,
// unless it is a command without an anchor that has not exited. The memory
// stays with `command` while the child may still use it.
void releaseCommand(StartedCommand& command, bool exited);
// Frees the memory once the child has let go of it, waiting up to `waitNs`
// for that; false when it is still in use and so left.
bool freeCommandMemory(StartedCommand& command, long long waitNs);

}  // namespace quillmar
