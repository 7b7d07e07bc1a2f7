// One connection to Redis through hiredis: commands as argument lists of
// bytes, sent together and answered in order.
//
//   std::string error;
//   auto link = quillmar::RedisLink::connect("unix:/run/redis.sock", &error);
//   std::vector<quillmar::Reply> replies;
//   if (!link->pipeline({{"PING"}, {"XLEN", stream}}, &replies, &error)) die(error);
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct ReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;
using Command = std::vector<std::string_view>;

std::string_view replyText(const redisReply* reply);
// Whether the address has one of the forms connect() takes, with a port
// from 1 to 65535; says why not in *error.
bool checkRedisAddress(const std::string& address, std::string* error);
bool isErrorReply(const redisReply* reply);

class RedisLink;

// AUTH with the password read from passwordFile (one trailing line end
// dropped) and, when given, the ACL user; true at once without a file.
bool authenticate(RedisLink* link, const std::string& user, const std::string& passwordFile,
                  std::string* error);

class RedisLink {
 public:
  // address: "unix:PATH", a path starting with '/', or "HOST:PORT".
  // readTimeoutMs bounds the wait for any reply.
  static std::unique_ptr<RedisLink> connect(const std::string& address, int readTimeoutMs,
                                            std::string* error);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Sends every command, then reads one reply for each. False when the
  // connection failed (the link is then unusable); error replies are replies.
  bool pipeline(const std::vector<Command>& commands, std::vector<Reply>* replies,
                std::string* error);
  // One command; null after saying why in *error, also for an error reply.
  Reply command(const Command& command, std::string* error);
  // The connection failed (an error, a timeout, the peer closed it): a new
  // connection may do better, unlike an error reply.
  bool broken() const { return context_->err != 0; }

 private:
  RedisLink(redisContext* context, int readTimeoutMs)
      : context_(context), readTimeoutMs_(readTimeoutMs) {}
  std::string connectionError() const;

  redisContext* context_;
  int readTimeoutMs_;
};

}  // namespace quillmar
