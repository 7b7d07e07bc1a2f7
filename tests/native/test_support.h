// Temporary files, environment overrides and process checks for the tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace quillmar::testing {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
// Writes a "#!/bin/sh" script and makes it executable.
void writeScript(const std::string& path, const std::string& body);

// Sets (or with nullptr unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool wasSet_;
};

// PATH with `directory` put first.
std::string pathWithFirst(const std::string& directory);

int openDescriptorCount();
// The threads of this process, as /proc/self/status counts them; 1 when it
// cannot be read.
int threadCount();
// True when the process has no child, running or zombie.
bool hasNoChildren();
// Runs `body` in a forked child of this process and returns what it
// returned; "child failed" when the child did not end normally.
std::string resultInChild(const std::function<std::string()>& body);

// User ids that no account of this machine has; tests that may run at the
// same time take different ones, as limits count a user's processes.
inline constexpr uid_t kUnprivilegedUid = 54321;
inline constexpr uid_t kLimitedUid = 54322;
inline constexpr uid_t kQueuedUid = 54323;
inline constexpr uid_t kNoRoomUid = 54324;

// As resultInChild, with the child switched to the user id first (which
// needs root); "cannot switch user" when that fails.
std::string resultAsUser(uid_t uid, const std::function<std::string()>& body);

// In a build with LeakSanitizer, whether memory is left that nothing points
// to; false elsewhere. For children of resultInChild, which end without the
// check at exit.
bool leaksFound();

// True when the process has ended (gone or a zombie), waiting up to 10 s for it.
bool processEnds(pid_t pid);

}  // namespace quillmar::testing
