#include "tests/worker/redis_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/opener/run_tool.h"

namespace quillmar::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The child's pid once reaped, 0 when WNOHANG finds it running.
pid_t reapWith(pid_t pid, int options, int* status) {
  pid_t reaped = -1;
  while ((reaped = waitpid(pid, status, options)) < 0 && errno == EINTR) {
  }
  return reaped;
}

int reap(pid_t pid) {
  int status = 0;
  reapWith(pid, 0, &status);
  return status;
}

}  // namespace

std::vector<int> freeLoopbackPorts(std::size_t count) {
  std::vector<int> sockets;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot find a free port");
    }
    sockets.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  for (int fd : sockets) ::close(fd);
  return ports;
}

RedisServer::RedisServer(const std::vector<std::string>& extraArgs)
    : dir_(makeTempDir()), address_("unix:" + dir_ + "/redis.sock") {
  std::vector<std::string> argv = {"redis-server",
                                   "--port",
                                   "0",
                                   "--unixsocket",
                                   dir_ + "/redis.sock",
                                   "--unixsocketperm",
                                   "700",
                                   "--save",
                                   "",
                                   "--appendonly",
                                   "no",
                                   "--dir",
                                   dir_,
                                   "--logfile",
                                   dir_ + "/redis.log"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv_ = argv;
  start();
}

void RedisServer::restart() {
  kill();
  start();
}

void RedisServer::start() {
  pid_ = spawn(argv_, dir_ + "/redis.err");
  std::string error;
  for (int tries = 0; tries < 500; ++tries) {
    // Any answer will do, a refusal without a password too.
    auto link = RedisLink::connect(address_, 5000, &error);
    std::vector<Reply> replies;
    if (link && link->pipeline({{"PING"}}, &replies, &error)) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("redis-server exited; see " + dir_ + "/redis.err");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("redis-server does not answer: " + error);
}

RedisServer::~RedisServer() {
  kill();
  for (const char* name : {"/redis.sock", "/redis.log", "/redis.err"}) {
    ::unlink((dir_ + name).c_str());
  }
  ::rmdir(dir_.c_str());
}

void RedisServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(pid_);
  pid_ = -1;
}

std::unique_ptr<RedisLink> RedisServer::connect() const {
  std::string error;
  auto link = RedisLink::connect(address_, 60000, &error);
  if (!link) throw std::runtime_error(error);
  return link;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& errPath)
    : pid_(spawn(argv, errPath)), errPath_(errPath) {}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  ::unlink(errPath_.c_str());
}

void ChildProcess::signal(int number) const {
  if (!reaped_) ::kill(pid_, number);
}

int ChildProcess::wait() {
  if (!reaped_) {
    status_ = reap(pid_);
    reaped_ = true;
  }
  return status_;
}

bool ChildProcess::running() {
  if (!reaped_ && reapWith(pid_, WNOHANG, &status_) == pid_) reaped_ = true;
  return !reaped_;
}

long long ChildProcess::peakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

std::string ChildProcess::errors() const {
  std::ifstream in(errPath_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Reply mustCommand(RedisLink* link, const Command& command) {
  std::string error;
  Reply reply = link->command(command, &error);
  if (!reply) throw std::runtime_error(std::string(command[0]) + ": " + error);
  return reply;
}

long long mustInteger(RedisLink* link, const Command& command) {
  const Reply reply = mustCommand(link, command);
  if (reply->type != REDIS_REPLY_INTEGER) {
    throw std::runtime_error(std::string(command[0]) + ": not an integer reply");
  }
  return reply->integer;
}

}  // namespace quillmar::testing
