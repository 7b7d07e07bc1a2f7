// A private redis-server on a Unix socket in a temporary folder, without
// persistence, and worker processes to run against it. Shared by the worker
// tests and the worker benchmark.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/worker/redis_link.h"

namespace quillmar::testing {

// Free loopback ports, held open together so that none repeats.
std::vector<int> freeLoopbackPorts(std::size_t count);

class RedisServer {
 public:
  // Throws when the server does not start or answer within a few seconds.
  explicit RedisServer(const std::vector<std::string>& extraArgs = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }
  std::unique_ptr<RedisLink> connect() const;
  // Kills the server, as a crash would.
  void kill();
  // Kills it and starts it again, empty, at the same address.
  void restart();

 private:
  void start();

  std::vector<std::string> argv_;
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// A child process with its standard error in a file.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& errPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void signal(int number) const;
  // The wait status of waitpid.
  int wait();
  // False once the child has ended (and is reaped).
  bool running();
  // The running child's peak resident memory so far (VmHWM), in bytes; -1
  // when it cannot be read. (The rusage of an ended child would count the
  // pages of the parent it was forked from.)
  long long peakResidentBytes() const;
  pid_t pid() const { return pid_; }
  std::string errors() const;

 private:
  pid_t pid_ = -1;
  std::string errPath_;
  bool reaped_ = false;
  int status_ = 0;
};

// Throws with the reason when a command fails.
Reply mustCommand(RedisLink* link, const Command& command);
long long mustInteger(RedisLink* link, const Command& command);

}  // namespace quillmar::testing
