#include "tools/worker/redis_link.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillmar {
namespace {

constexpr int kConnectTimeoutMs = 5000;

timeval millis(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return tv;
}

// Splits "HOST:PORT" at its last colon; "[::1]:6379" loses its brackets.
bool splitHostPort(const std::string& address, std::string* host, int* port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  const std::string portText = address.substr(colon + 1);
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *port = static_cast<int>(std::strtol(portText.c_str(), nullptr, 10));
  *host = address.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return *port > 0 && *port < 65536;
}

// The socket path of a Unix socket address, or null.
const char* socketPath(const std::string& address) {
  if (address.rfind("unix:", 0) == 0) return address.c_str() + 5;
  if (!address.empty() && address[0] == '/') return address.c_str();
  return nullptr;
}

redisContext* open(const std::string& address, std::string* error) {
  if (!checkRedisAddress(address, error)) return nullptr;
  const timeval timeout = millis(kConnectTimeoutMs);
  if (const char* path = socketPath(address)) return redisConnectUnixWithTimeout(path, timeout);
  std::string host;
  int port = 0;
  splitHostPort(address, &host, &port);
  return redisConnectWithTimeout(host.c_str(), port, timeout);
}

}  // namespace

bool checkRedisAddress(const std::string& address, std::string* error) {
  std::string host;
  int port = 0;
  const char* path = socketPath(address);
  if (path != nullptr ? *path != '\0' : splitHostPort(address, &host, &port) && !host.empty()) {
    return true;
  }
  *error =
      "not a Redis address (unix:PATH, /PATH or HOST:PORT with a port from 1 to 65535): " + address;
  return false;
}

std::string_view replyText(const redisReply* reply) {
  if (reply == nullptr || reply->str == nullptr) return {};
  return {reply->str, reply->len};
}

bool isErrorReply(const redisReply* reply) {
  return reply != nullptr && reply->type == REDIS_REPLY_ERROR;
}

std::unique_ptr<RedisLink> RedisLink::connect(const std::string& address, int readTimeoutMs,
                                              std::string* error) {
  redisContext* context = open(address, error);
  if (context == nullptr) {
    if (error->empty()) *error = "cannot connect to Redis at " + address + ": out of memory";
    return nullptr;
  }
  std::unique_ptr<RedisLink> link(new RedisLink(context, readTimeoutMs));
  if (context->err != 0) {
    *error = "cannot connect to Redis at " + address + ": " + context->errstr;
    return nullptr;
  }
  if (redisSetTimeout(context, millis(readTimeoutMs)) != REDIS_OK) {
    *error = "cannot set the Redis read timeout: " + std::string(context->errstr);
    return nullptr;
  }
  if ((context->flags & REDIS_CONNECTED) != 0 && context->connection_type == REDIS_CONN_TCP &&
      redisEnableKeepAlive(context) != REDIS_OK) {
    *error = "cannot enable TCP keep-alive: " + std::string(context->errstr);
    return nullptr;
  }
  return link;
}

RedisLink::~RedisLink() { redisFree(context_); }

bool RedisLink::pipeline(const std::vector<Command>& commands, std::vector<Reply>* replies,
                         std::string* error) {
  replies->clear();
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const Command& args : commands) {
    argv.clear();
    lengths.clear();
    for (std::string_view arg : args) {
      argv.push_back(arg.data());
      lengths.push_back(arg.size());
    }
    if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
      *error = std::string("Redis: ") + context_->errstr;
      return false;
    }
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(context_, &reply) != REDIS_OK || reply == nullptr) {
      *error = "lost the connection to Redis: " + connectionError();
      replies->clear();
      return false;
    }
    replies->emplace_back(static_cast<redisReply*>(reply));
  }
  return true;
}

// A read timeout is an I/O error whose text is EAGAIN's: say what happened.
std::string RedisLink::connectionError() const {
  if (context_->err == 0) return "no reply";
  if (context_->err == REDIS_ERR_IO && std::strcmp(context_->errstr, std::strerror(EAGAIN)) == 0) {
    const int seconds = readTimeoutMs_ / 1000;
    return seconds > 0 ? "no reply within " + std::to_string(seconds) + " s"
                       : "no reply within " + std::to_string(readTimeoutMs_) + " ms";
  }
  return context_->errstr;
}

Reply RedisLink::command(const Command& command, std::string* error) {
  std::vector<Reply> replies;
  if (!pipeline({command}, &replies, error)) return nullptr;
  if (isErrorReply(replies[0].get())) {
    *error = "Redis: " + std::string(replyText(replies[0].get()));
    return nullptr;
  }
  return std::move(replies[0]);
}

bool authenticate(RedisLink* link, const std::string& user, const std::string& passwordFile,
                  std::string* error) {
  if (passwordFile.empty()) return true;
  std::ifstream in(passwordFile, std::ios::binary);
  std::string password(std::istreambuf_iterator<char>(in), {});
  if (!in.eof() && !in) {
    *error = "cannot read " + passwordFile;
    return false;
  }
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  Command auth = {"AUTH"};
  if (!user.empty()) auth.push_back(user);
  auth.push_back(password);
  const bool ok = link->command(auth, error) != nullptr;
  std::fill(password.begin(), password.end(), '\0');
  return ok;
}

}  // namespace quillmar
