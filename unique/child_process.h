// Starting a command's child process from an app: vfork-style clones that
// touch nothing of the app's, group anchors, and looking at exits.
#pragma once

#include <sys/types.h>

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

// What the new child needs, prepared by the parent: the child shares the
// parent's memory until it execs, so it allocates nothing and takes no lock.
struct SpawnPlan {
  std::vector<std::string> candidateText;
  std::vector<const char*> candidateList;
  std::vector<char*> argvList;
  std::vector<std::string> envText;
  std::vector<char*> envList;
  // What the child reads: null-terminated arrays.
  const char* const* candidates = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int outputFd = -1;
  pid_t group = 0;             // the group to join; 0 for a group of its own
  KernelSigset toDefault = 0;  // signals the child sets back to their defaults
  // Null where the system call may not be made: the child lists its
  // descriptors instead.
  CloseFromFunction closeFrom = nullptr;
};

void prepareSpawnPlan(const CommandArgs& args, int outputFd, pid_t group, SpawnPlan& plan);

// The anchor of a command's process group: a child that makes a new group,
// leads it, and exits at once. It signals no one when it exits, so neither
// SIGCHLD set to SIG_IGN nor an app that reaps every child takes it away;
// until this code reaps it, the group's id belongs to no other process, and
// the command and whatever it leaves in the group can be killed by that id.
// -1 with EINVAL where the kernel refuses such a child (user-mode emulators
// do): the command then leads its own group.
pid_t spawnAnchor();
pid_t spawnChild(const SpawnPlan& plan);

// A descriptor that becomes readable when the child exits (Linux 5.3 and
// later); -1 where there is none, and exits are polled instead.
int openPidFd(pid_t pid);

enum class ExitState { kRunning, kExited, kGone };

// Looks without reaping. kGone: someone else reaped the child (SIGCHLD
// ignored, or the app reaps every child).
ExitState peekExit(pid_t pid);
void reap(pid_t pid, int options);

}  // namespace quillmar
