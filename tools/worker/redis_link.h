// A link to one Redis, or to a Redis Cluster, through hiredis: commands as
// argument lists of bytes, sent together and answered in order.
//
//   RedisLinkSettings settings;
//   settings.seeds = {"10.0.0.1:6379", "10.0.0.2:6379"};  // or {"unix:/run/redis.sock"}
//   std::string error;
//   auto link = quillmar::RedisLink::connect(settings, &error);
//   std::vector<quillmar::Reply> replies;
//   if (!link->pipeline(stream, {{"XLEN", stream}}, &replies, &error)) die(error);
//
// On a cluster, a pipeline given a key goes to the master of the key's hash
// slot, from a slot map read with CLUSTER SHARDS (CLUSTER SLOTS on servers
// before 7.0). A command answered MOVED is sent again to the node named, and
// the map read again before the next call; ASK sends ASKING and the command
// to the node named, once; TRYAGAIN, CLUSTERDOWN and a master that cannot be
// reached are waited out, with a growing pause, for at most clusterWaitMs.
// Only commands that Redis refused with one of these answers are sent
// again, so none runs twice (but may run after commands that followed it in
// the pipeline); a MULTI ... EXEC block is sent again whole. A connection
// lost with a command on it is never retried here: the call fails and
// broken() says a later call may do better. Programs ignore SIGPIPE, so
// that a write to a closed connection is an error, not their end.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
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

// The --redis option of the tools: each use adds one address or a comma
// list of them (the nodes of one cluster), each once; the default until one
// is given.
struct RedisAddresses {
  std::vector<std::string> list = {"127.0.0.1:6379"};
  bool given = false;

  void add(const std::string& value);
  // Says in *error which one is not an address.
  bool check(std::string* error) const;
  std::string text() const;  // "HOST:PORT,HOST:PORT"
};

// The cluster hash slot of a key (0 to 16383): CRC16 of the key, or of its
// hash tag, the text between the first '{' and the next '}' when that is not
// empty.
inline constexpr int kClusterSlots = 16384;
int keySlot(std::string_view key);
// That hash tag, or empty when the key has none: hashTag of
// tools/opener/shards.h, which names the shards by it.

struct RedisLinkSettings {
  // One Redis ("HOST:PORT", "unix:PATH", "/PATH"), or nodes of one cluster:
  // any one that answers gives the rest.
  std::vector<std::string> seeds;
  int readTimeoutMs = 60000;  // bounds the wait for any reply
  // AUTH on every connection, with the password read from the file (one
  // trailing line end dropped), as the ACL user when given.
  std::string user;
  std::string passwordFile;
  // How long one call waits out a cluster that is down or busy moving a slot
  // before it fails.
  int clusterWaitMs = 5000;
};

struct ClusterSlotMap;

class RedisLink {
 public:
  // Connects to the first seed that answers and reads the slot map when it
  // is a cluster node. Null after saying why in *error.
  static std::unique_ptr<RedisLink> connect(const RedisLinkSettings& settings, std::string* error);
  // One Redis, without AUTH.
  static std::unique_ptr<RedisLink> connect(const std::string& address, int readTimeoutMs,
                                            std::string* error);
  // Connects at the first call, or at reconnect().
  explicit RedisLink(RedisLinkSettings settings);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Drops every connection and connects again: to the seeds, then to the
  // nodes the last slot map named (so a cluster whose seeds are all gone is
  // still found). False when none answered (broken() is then true) or one
  // refused (a refused AUTH, seeds of a cluster that is not one).
  bool reconnect(std::string* error);

  // Sends every command to the master of the key's slot (to the one Redis
  // when not a cluster), then reads one reply for each. False when the link
  // failed; error replies are replies.
  bool pipeline(std::string_view key, const std::vector<Command>& commands,
                std::vector<Reply>* replies, std::string* error);
  // The same to the node last used, for commands without keys; redirections
  // are followed all the same.
  bool pipeline(const std::vector<Command>& commands, std::vector<Reply>* replies,
                std::string* error);
  // One command; null after saying why in *error, also for an error reply.
  Reply command(std::string_view key, const Command& command, std::string* error);
  Reply command(const Command& command, std::string* error);

  // The last failure may pass: a connection failed or was lost (a reply did
  // not come in time, the peer closed it), no node answered, or the cluster
  // stayed down or busy past clusterWaitMs. Unlike an error reply.
  bool broken() const { return broken_; }
  // Whether the node answered as a node of a cluster (with its slot map,
  // or with a redirection).
  bool cluster() const { return cluster_; }
  // Where the key's commands go now: a seed or the master of its slot.
  std::string addressFor(std::string_view key) const;

 private:
  struct Node {
    std::string address;
    redisContext* context = nullptr;
  };
  struct Unit;
  struct Round;
  enum class Refusal { kNone, kRedirect, kAsk, kWait };
  enum class MapAnswer { kMap, kStandalone, kNone };
  using Clock = std::chrono::steady_clock;

  bool send(int slot, const std::vector<Command>& commands, std::vector<Reply>* replies,
            std::string* error);
  std::vector<Unit> splitUnits(const std::vector<Command>& commands, int slot) const;
  static std::vector<std::string> targetsOf(const std::vector<Unit*>& units);
  bool sendTo(const std::string& target, const std::vector<Unit*>& group,
              const std::vector<Command>& commands, std::vector<Reply>* replies, Round* round,
              std::string* error);
  void settle(Unit* unit, std::size_t node, const std::vector<Reply>& replies, Round* round);
  bool pause(Clock::time_point deadline, int* pauseMs, Round* round, std::string* error);
  bool askSlotMap(std::size_t node, ClusterSlotMap* map, MapAnswer* answer, std::string* error);
  void adoptSlotMap(ClusterSlotMap* map, const std::string& answering);
  bool ensureConnected(std::string* error);
  bool openNode(std::size_t node, bool* refused, std::string* error);
  void dropNode(std::size_t node);
  bool exchange(std::size_t node, const std::vector<Unit*>& units,
                const std::vector<Command>& commands, std::vector<Reply>* replies,
                std::string* error);
  Refusal refusalOf(const Unit& unit, const std::vector<Reply>& replies, std::size_t from,
                    int* slot, std::string* address) const;
  bool readSlotMap(std::size_t node, bool* refused, std::string* error);
  void refreshSlotMap();
  std::string route(int slot) const;
  std::size_t nodeAt(const std::string& address);
  bool failBroken(const std::string& message, std::string* error);

  RedisLinkSettings settings_;
  std::vector<Node> nodes_;
  std::vector<int> slots_;            // node index by slot, -1 unknown; empty unless a cluster
  std::vector<std::string> learned_;  // every node of the last slot map
  std::size_t current_ = 0;           // the node of keyless commands
  bool connected_ = false;
  bool cluster_ = false;
  bool mapStale_ = false;
  bool broken_ = false;
};

}  // namespace quillmar
