#include "tools/worker/redis_link.h"

#include <poll.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/opener/shards.h"

namespace quillmar {

// Ranges of slots with their master's address, and every node named.
struct ClusterSlotMap {
  struct Range {
    long long first;
    long long last;
    std::string master;  // empty when no master serves it now
  };
  std::vector<Range> ranges;
  std::vector<std::string> nodes;
};

namespace {

constexpr int kConnectTimeoutMs = 5000;
// Hops of one call between pauses: a slot on the move may give MOVED, then
// ASK, then MOVED again; more is a map that does not settle.
constexpr int kMaxRedirects = 8;
constexpr int kFirstPauseMs = 20;
constexpr int kMaxPauseMs = 500;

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

// A connection to a checked address; null when out of memory.
redisContext* openContext(const std::string& address) {
  const timeval timeout = millis(kConnectTimeoutMs);
  if (const char* path = socketPath(address)) return redisConnectUnixWithTimeout(path, timeout);
  std::string host;
  int port = 0;
  splitHostPort(address, &host, &port);
  return redisConnectWithTimeout(host.c_str(), port, timeout);
}

// CRC16/XMODEM (polynomial 0x1021, no reflection, initial value 0), as
// Redis Cluster hashes keys.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(byte) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

bool sameWord(std::string_view text, const char* word) {
  return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The host part of a TCP address ("10.0.0.1" of "10.0.0.1:6379"), or empty.
std::string hostOf(const std::string& address) {
  std::string host;
  int port = 0;
  if (socketPath(address) != nullptr || !splitHostPort(address, &host, &port)) return "";
  return host;
}

// "HOST:PORT", the host given when a node does not know its own ("?" or
// empty); bracketed when it holds colons, so that it splits back.
std::string nodeAddress(std::string_view host, long long port, const std::string& fallbackHost) {
  std::string name(host);
  if (name.empty() || name == "?") name = fallbackHost.empty() ? "127.0.0.1" : fallbackHost;
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

// A value of a RESP2 map (a flat array of names and values), or null.
const redisReply* mapValue(const redisReply* map, const char* name) {
  if (map == nullptr || map->type != REDIS_REPLY_ARRAY) return nullptr;
  for (std::size_t i = 0; i + 1 < map->elements; i += 2) {
    if (replyText(map->element[i]) == name) return map->element[i + 1];
  }
  return nullptr;
}

long long integerOf(const redisReply* reply) {
  if (reply == nullptr) return -1;
  if (reply->type == REDIS_REPLY_INTEGER) return reply->integer;
  const std::string text(replyText(reply));
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// CLUSTER SHARDS: per shard, "slots" (first, last, ...) and "nodes", each
// with "endpoint", "ip", "port", "role" and "health".
bool parseShards(const redisReply* reply, const std::string& fallbackHost, ClusterSlotMap* map) {
  if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY) return false;
  for (std::size_t s = 0; s < reply->elements; ++s) {
    const redisReply* slots = mapValue(reply->element[s], "slots");
    const redisReply* nodes = mapValue(reply->element[s], "nodes");
    if (slots == nullptr || nodes == nullptr || slots->type != REDIS_REPLY_ARRAY ||
        nodes->type != REDIS_REPLY_ARRAY) {
      return false;
    }
    std::string master;
    for (std::size_t n = 0; n < nodes->elements; ++n) {
      const redisReply* node = nodes->element[n];
      const long long port = integerOf(mapValue(node, "port"));
      if (port <= 0) continue;  // TLS only: not for this link
      std::string_view host = replyText(mapValue(node, "endpoint"));
      if (host.empty() || host == "?") host = replyText(mapValue(node, "ip"));
      const std::string address = nodeAddress(host, port, fallbackHost);
      map->nodes.push_back(address);
      if (replyText(mapValue(node, "role")) == "master" &&
          replyText(mapValue(node, "health")) != "failed") {
        master = address;
      }
    }
    for (std::size_t i = 0; i + 1 < slots->elements; i += 2) {
      map->ranges.push_back(
          {integerOf(slots->element[i]), integerOf(slots->element[i + 1]), master});
    }
  }
  return true;
}

// CLUSTER SLOTS: {first, last, {host, port, id, ...} of the master, then
// of each replica}.
bool parseSlots(const redisReply* reply, const std::string& fallbackHost, ClusterSlotMap* map) {
  if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY) return false;
  for (std::size_t r = 0; r < reply->elements; ++r) {
    const redisReply* range = reply->element[r];
    if (range->type != REDIS_REPLY_ARRAY || range->elements < 3) return false;
    std::string master;
    for (std::size_t n = 2; n < range->elements; ++n) {
      const redisReply* node = range->element[n];
      if (node->type != REDIS_REPLY_ARRAY || node->elements < 2) return false;
      const std::string address =
          nodeAddress(replyText(node->element[0]), integerOf(node->element[1]), fallbackHost);
      if (n == 2) master = address;
      map->nodes.push_back(address);
    }
    map->ranges.push_back({integerOf(range->element[0]), integerOf(range->element[1]), master});
  }
  return true;
}

bool readPassword(const std::string& path, std::string* password, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  password->assign(std::istreambuf_iterator<char>(in), {});
  if (!in.eof() && !in) {
    *error = "cannot read " + path;
    return false;
  }
  while (!password->empty() && (password->back() == '\n' || password->back() == '\r')) {
    password->pop_back();
  }
  return true;
}

// A read timeout is an I/O error whose text is EAGAIN's: say what happened.
std::string connectionError(const redisContext* context, int readTimeoutMs) {
  if (context->err == 0) return "no reply";
  if (context->err == REDIS_ERR_IO && std::strcmp(context->errstr, std::strerror(EAGAIN)) == 0) {
    const int seconds = readTimeoutMs / 1000;
    return seconds > 0 ? "no reply within " + std::to_string(seconds) + " s"
                       : "no reply within " + std::to_string(readTimeoutMs) + " ms";
  }
  return context->errstr;
}

void sleepMs(int ms) {
  // Returns early on a signal, so that a stop is not held up by much.
  ::poll(nullptr, 0, ms);
}

}  // namespace

// Commands answered together or not at all: one command, or a MULTI with
// what follows up to its EXEC or DISCARD.
struct RedisLink::Unit {
  std::size_t first = 0;
  std::size_t count = 0;
  int slot = -1;        // of its key, or as a redirection named it; -1 unknown
  std::string address;  // where it goes next
  bool asking = false;  // after an ASK: ASKING before it
};

// What one round trip left to do.
struct RedisLink::Round {
  std::vector<Unit*> again;    // redirected: at once
  std::vector<Unit*> waiting;  // after a pause
  std::string why;             // the last answer that sent one back
};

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

void RedisAddresses::add(const std::string& value) {
  if (!given) list.clear();
  given = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    std::string address = value.substr(start, comma == std::string::npos ? comma : comma - start);
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

bool RedisAddresses::check(std::string* error) const {
  for (const std::string& address : list) {
    if (!checkRedisAddress(address, error)) return false;
  }
  return true;
}

std::string RedisAddresses::text() const {
  std::string joined;
  for (const std::string& address : list) joined += (joined.empty() ? "" : ",") + address;
  return joined;
}

int keySlot(std::string_view key) {
  const std::string_view tag = hashTag(key);
  return crc16(tag.empty() ? key : tag) & (kClusterSlots - 1);
}

std::string_view replyText(const redisReply* reply) {
  if (reply == nullptr || reply->str == nullptr) return {};
  return {reply->str, reply->len};
}

bool isErrorReply(const redisReply* reply) {
  return reply != nullptr && reply->type == REDIS_REPLY_ERROR;
}

RedisLink::RedisLink(RedisLinkSettings settings) : settings_(std::move(settings)) {}

RedisLink::~RedisLink() {
  for (std::size_t i = 0; i < nodes_.size(); ++i) dropNode(i);
}

std::unique_ptr<RedisLink> RedisLink::connect(const RedisLinkSettings& settings,
                                              std::string* error) {
  auto link = std::make_unique<RedisLink>(settings);
  if (!link->reconnect(error)) return nullptr;
  return link;
}

std::unique_ptr<RedisLink> RedisLink::connect(const std::string& address, int readTimeoutMs,
                                              std::string* error) {
  RedisLinkSettings settings;
  settings.seeds = {address};
  settings.readTimeoutMs = readTimeoutMs;
  return connect(settings, error);
}

void RedisLink::dropNode(std::size_t node) {
  if (nodes_[node].context != nullptr) redisFree(nodes_[node].context);
  nodes_[node].context = nullptr;
}

std::size_t RedisLink::nodeAt(const std::string& address) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].address == address) return i;
  }
  nodes_.push_back({address, nullptr});
  return nodes_.size() - 1;
}

std::string RedisLink::route(int slot) const {
  if (slot >= 0 && !slots_.empty() && slots_[static_cast<std::size_t>(slot)] >= 0) {
    return nodes_[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)])].address;
  }
  if (!nodes_.empty()) return nodes_[current_].address;
  return settings_.seeds.empty() ? std::string() : settings_.seeds.front();
}

std::string RedisLink::addressFor(std::string_view key) const { return route(keySlot(key)); }

// Connects to the node unless connected, with AUTH when a password is set.
// *refused: the node answered, and a retry will not change its mind.
bool RedisLink::openNode(std::size_t node, bool* refused, std::string* error) {
  *refused = false;
  Node& target = nodes_[node];
  if (target.context != nullptr && target.context->err == 0) return true;
  dropNode(node);
  if (!checkRedisAddress(target.address, error)) {
    *refused = true;
    return false;
  }
  redisContext* context = openContext(target.address);
  if (context == nullptr) {
    *error = "cannot connect to Redis at " + target.address + ": out of memory";
    return false;
  }
  target.context = context;
  if (context->err != 0) {
    *error = "cannot connect to Redis at " + target.address + ": " + context->errstr;
    dropNode(node);
    return false;
  }
  if (redisSetTimeout(context, millis(settings_.readTimeoutMs)) != REDIS_OK ||
      ((context->flags & REDIS_CONNECTED) != 0 && context->connection_type == REDIS_CONN_TCP &&
       redisEnableKeepAlive(context) != REDIS_OK)) {
    *error = "cannot set up the connection to Redis at " + target.address + ": " + context->errstr;
    dropNode(node);
    return false;
  }
  if (settings_.passwordFile.empty()) return true;
  std::string password;
  if (!readPassword(settings_.passwordFile, &password, error)) {
    *refused = true;
    dropNode(node);
    return false;
  }
  Command auth = {"AUTH"};
  if (!settings_.user.empty()) auth.push_back(settings_.user);
  auth.push_back(password);
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (std::string_view arg : auth) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  Reply reply(static_cast<redisReply*>(
      redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  std::fill(password.begin(), password.end(), '\0');
  if (!reply) {
    *error = "lost the connection to Redis at " + target.address + ": " +
             connectionError(context, settings_.readTimeoutMs);
    dropNode(node);
    return false;
  }
  if (isErrorReply(reply.get())) {
    *refused = true;
    *error = "Redis: " + std::string(replyText(reply.get()));
    dropNode(node);
    return false;
  }
  return true;
}

// Asks the node for the slot map: CLUSTER SHARDS, then CLUSTER SLOTS. False
// when the connection failed.
bool RedisLink::askSlotMap(std::size_t node, ClusterSlotMap* map, MapAnswer* answer,
                           std::string* error) {
  redisContext* context = nodes_[node].context;
  const std::string fallbackHost = hostOf(nodes_[node].address);
  *answer = MapAnswer::kNone;
  for (const char* subcommand : {"SHARDS", "SLOTS"}) {
    Reply reply(static_cast<redisReply*>(redisCommand(context, "CLUSTER %s", subcommand)));
    if (!reply) {
      *error = "lost the connection to Redis at " + nodes_[node].address + ": " +
               connectionError(context, settings_.readTimeoutMs);
      return false;
    }
    if (isErrorReply(reply.get())) {
      if (replyText(reply.get()).find("cluster support disabled") == std::string_view::npos) {
        continue;
      }
      *answer = MapAnswer::kStandalone;
      return true;
    }
    map->ranges.clear();
    map->nodes.clear();
    const bool parsed = std::strcmp(subcommand, "SHARDS") == 0
                            ? parseShards(reply.get(), fallbackHost, map)
                            : parseSlots(reply.get(), fallbackHost, map);
    if (parsed) {
      *answer = MapAnswer::kMap;
      return true;
    }
  }
  return true;
}

// Takes the map, keeping the connections it still needs and no other; the
// answering node serves keyless commands.
void RedisLink::adoptSlotMap(ClusterSlotMap* map, const std::string& answering) {
  std::vector<Node> kept;
  const auto keep = [&](const std::string& address) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].address == address) return static_cast<int>(i);
    }
    Node moved{address, nullptr};
    for (Node& old : nodes_) {
      if (old.address == address) std::swap(moved.context, old.context);
    }
    kept.push_back(moved);
    return static_cast<int>(kept.size() - 1);
  };
  std::vector<int> slots(kClusterSlots, -1);
  for (const ClusterSlotMap::Range& range : map->ranges) {
    if (range.master.empty() || range.first < 0 || range.last >= kClusterSlots) continue;
    std::fill(slots.begin() + range.first, slots.begin() + range.last + 1, keep(range.master));
  }
  current_ = static_cast<std::size_t>(keep(answering));
  for (std::size_t i = 0; i < nodes_.size(); ++i) dropNode(i);
  nodes_ = std::move(kept);
  slots_ = std::move(slots);
  learned_ = std::move(map->nodes);
  cluster_ = true;
  mapStale_ = false;
}

// Reads the slot map from the node, and adopts it. A node without cluster
// support is one Redis; one that will not say (an ACL, a proxy) is taken
// for one too, and redirections are still followed.
bool RedisLink::readSlotMap(std::size_t node, bool* refused, std::string* error) {
  *refused = false;
  ClusterSlotMap map;
  MapAnswer answer = MapAnswer::kNone;
  if (!askSlotMap(node, &map, &answer, error)) {
    dropNode(node);
    return false;
  }
  if (answer == MapAnswer::kMap) {
    adoptSlotMap(&map, nodes_[node].address);
    return true;
  }
  if (answer == MapAnswer::kStandalone && settings_.seeds.size() > 1) {
    *refused = true;
    *error = "the Redis at " + nodes_[node].address +
             " is not a cluster node (cluster support disabled); give one --redis address for "
             "one Redis, several only for the nodes of a cluster";
    return false;
  }
  // A node that will not say keeps what redirections taught.
  if (answer == MapAnswer::kStandalone) {
    cluster_ = false;
    slots_.clear();
    learned_.clear();
  }
  current_ = node;
  mapStale_ = false;
  return true;
}

// After a redirection or a node lost: the map again from any node that
// answers; the old one stays when none does.
void RedisLink::refreshSlotMap() {
  std::vector<std::string> candidates;
  for (const Node& node : nodes_) {
    if (node.context != nullptr) candidates.push_back(node.address);
  }
  candidates.insert(candidates.end(), settings_.seeds.begin(), settings_.seeds.end());
  candidates.insert(candidates.end(), learned_.begin(), learned_.end());
  std::vector<std::string> tried;
  for (const std::string& address : candidates) {
    if (std::find(tried.begin(), tried.end(), address) != tried.end()) continue;
    tried.push_back(address);
    const std::size_t node = nodeAt(address);
    bool refused = false;
    std::string error;
    if (openNode(node, &refused, &error) && readSlotMap(node, &refused, &error)) return;
  }
}

bool RedisLink::reconnect(std::string* error) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) dropNode(i);
  std::vector<std::string> candidates = settings_.seeds;
  for (const std::string& address : learned_) {
    if (std::find(candidates.begin(), candidates.end(), address) == candidates.end()) {
      candidates.push_back(address);
    }
  }
  nodes_.clear();
  slots_.clear();
  cluster_ = false;
  connected_ = false;
  broken_ = true;
  std::string last = "no Redis address";
  for (const std::string& address : candidates) {
    nodes_ = {Node{address, nullptr}};
    current_ = 0;
    bool refused = false;
    if (openNode(0, &refused, &last) && readSlotMap(0, &refused, &last)) {
      connected_ = true;
      broken_ = false;
      return true;
    }
    if (refused) {
      broken_ = false;
      *error = last;
      return false;
    }
  }
  nodes_.clear();
  *error = candidates.size() == 1 ? last : "no Redis node answered (the last: " + last + ")";
  return false;
}

bool RedisLink::ensureConnected(std::string* error) { return connected_ || reconnect(error); }

bool RedisLink::failBroken(const std::string& message, std::string* error) {
  *error = message;
  broken_ = true;
  return false;
}

// Sends the units in order, each after ASKING when an ASK sent it here, and
// reads their replies into place.
bool RedisLink::exchange(std::size_t node, const std::vector<Unit*>& units,
                         const std::vector<Command>& commands, std::vector<Reply>* replies,
                         std::string* error) {
  redisContext* context = nodes_[node].context;
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  const auto append = [&](const Command& args) {
    argv.clear();
    lengths.clear();
    for (std::string_view arg : args) {
      argv.push_back(arg.data());
      lengths.push_back(arg.size());
    }
    return redisAppendCommandArgv(context, static_cast<int>(argv.size()), argv.data(),
                                  lengths.data()) == REDIS_OK;
  };
  for (const Unit* unit : units) {
    if (unit->asking && !append({"ASKING"}))
      return failBroken("Redis: " + std::string(context->errstr), error);
    for (std::size_t i = unit->first; i < unit->first + unit->count; ++i) {
      if (!append(commands[i])) return failBroken("Redis: " + std::string(context->errstr), error);
    }
  }
  const auto receive = [&](Reply* into) {
    void* reply = nullptr;
    if (redisGetReply(context, &reply) != REDIS_OK || reply == nullptr) return false;
    into->reset(static_cast<redisReply*>(reply));
    return true;
  };
  for (const Unit* unit : units) {
    Reply asking;
    bool ok = !unit->asking || receive(&asking);
    for (std::size_t i = unit->first; ok && i < unit->first + unit->count; ++i) {
      ok = receive(&(*replies)[i]);
    }
    if (!ok) {
      const std::string why = connectionError(context, settings_.readTimeoutMs);
      // The old message for one Redis; the node's address on a cluster.
      return failBroken("lost the connection to Redis" +
                            (cluster_ ? " at " + nodes_[node].address : std::string()) + ": " + why,
                        error);
    }
  }
  return true;
}

// What a redirection or a busy cluster said of the unit: the first such
// error among its replies (queued commands of a MULTI are answered before
// the EXECABORT that they cause).
RedisLink::Refusal RedisLink::refusalOf(const Unit& unit, const std::vector<Reply>& replies,
                                        std::size_t from, int* slot, std::string* address) const {
  for (std::size_t i = unit.first; i < unit.first + unit.count; ++i) {
    if (!isErrorReply(replies[i].get())) continue;
    const std::string_view text = replyText(replies[i].get());
    const bool moved = startsWith(text, "MOVED ");
    if (moved || startsWith(text, "ASK ")) {
      // "MOVED 3999 127.0.0.1:6381"; an empty host is the answering node's.
      const std::string rest(text.substr(moved ? 6 : 4));
      const std::size_t space = rest.find(' ');
      if (space == std::string::npos) continue;
      *slot = static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
      std::string target = rest.substr(space + 1);
      const std::size_t colon = target.rfind(':');
      if (colon == std::string::npos) continue;
      *address = nodeAddress(target.substr(0, colon),
                             std::strtoll(target.c_str() + colon + 1, nullptr, 10),
                             hostOf(nodes_[from].address));
      if (*slot < 0 || *slot >= kClusterSlots) *slot = -1;
      return moved ? Refusal::kRedirect : Refusal::kAsk;
    }
    if (startsWith(text, "TRYAGAIN") || startsWith(text, "CLUSTERDOWN")) return Refusal::kWait;
  }
  return Refusal::kNone;
}

std::vector<RedisLink::Unit> RedisLink::splitUnits(const std::vector<Command>& commands,
                                                   int slot) const {
  const auto opensTransaction = [&](std::size_t i) {
    return !commands[i].empty() && sameWord(commands[i][0], "MULTI");
  };
  const auto endsTransaction = [&](std::size_t i) {
    return commands[i].empty() || sameWord(commands[i][0], "EXEC") ||
           sameWord(commands[i][0], "DISCARD");
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < commands.size();) {
    Unit unit;
    unit.first = i;
    unit.count = 1;
    if (opensTransaction(i)) {
      while (i + unit.count < commands.size() && !endsTransaction(i + unit.count)) ++unit.count;
      if (i + unit.count < commands.size()) ++unit.count;
    }
    unit.slot = slot;
    unit.address = route(slot);
    units.push_back(unit);
    i += unit.count;
  }
  return units;
}

// Where a unit goes after its replies: nowhere (done), again at once (a
// redirection), or again after a pause.
void RedisLink::settle(Unit* unit, std::size_t node, const std::vector<Reply>& replies,
                       Round* round) {
  int named = -1;
  std::string address;
  const Refusal refusal = refusalOf(*unit, replies, node, &named, &address);
  if (refusal == Refusal::kNone) return;
  if (refusal == Refusal::kWait) {
    for (std::size_t i = unit->first; i < unit->first + unit->count; ++i) {
      const std::string_view text = replyText(replies[i].get());
      if (startsWith(text, "TRYAGAIN") || startsWith(text, "CLUSTERDOWN")) round->why = text;
    }
    round->waiting.push_back(unit);
    return;
  }
  const bool moved = refusal == Refusal::kRedirect;
  round->why = (moved ? "MOVED to " : "ASK to ") + address;
  if (named >= 0) unit->slot = named;
  unit->address = address;
  unit->asking = !moved;
  // A redirection shows a cluster, also one whose map could not be read.
  cluster_ = true;
  if (moved) {
    if (slots_.empty()) slots_.assign(kClusterSlots, -1);
    if (named >= 0) slots_[static_cast<std::size_t>(named)] = static_cast<int>(nodeAt(address));
    mapStale_ = true;
  }
  round->again.push_back(unit);
}

// Sends the units bound for one node and settles each. False when the link
// failed (*error says why); a cluster's master that cannot be reached puts
// them to wait instead.
bool RedisLink::sendTo(const std::string& target, const std::vector<Unit*>& group,
                       const std::vector<Command>& commands, std::vector<Reply>* replies,
                       Round* round, std::string* error) {
  const std::size_t node = nodeAt(target);
  bool refused = false;
  std::string connectError;
  if (!openNode(node, &refused, &connectError)) {
    if (refused) {
      *error = connectError;
      return false;
    }
    // One Redis that cannot be reached fails at once, as it always did;
    // a cluster's master may be replaced within the wait.
    if (!cluster_) return failBroken(connectError, error);
    round->why = connectError;
    mapStale_ = true;
    round->waiting.insert(round->waiting.end(), group.begin(), group.end());
    return true;
  }
  if (!exchange(node, group, commands, replies, error)) {
    dropNode(node);
    mapStale_ = cluster_;
    return false;
  }
  for (Unit* unit : group) settle(unit, node, *replies, round);
  return true;
}

bool RedisLink::send(int slot, const std::vector<Command>& commands, std::vector<Reply>* replies,
                     std::string* error) {
  broken_ = false;
  replies->clear();
  if (!ensureConnected(error)) return false;
  if (commands.empty()) return true;
  if (mapStale_) refreshSlotMap();
  replies->resize(commands.size());
  std::vector<Unit> units = splitUnits(commands, slot);
  std::vector<Unit*> pending;
  pending.reserve(units.size());
  for (Unit& unit : units) pending.push_back(&unit);
  const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.clusterWaitMs);
  int pauseMs = kFirstPauseMs;
  int redirects = 0;
  while (!pending.empty()) {
    Round round;
    for (const std::string& target : targetsOf(pending)) {
      std::vector<Unit*> group;
      std::copy_if(pending.begin(), pending.end(), std::back_inserter(group),
                   [&](const Unit* unit) { return unit->address == target; });
      if (!sendTo(target, group, commands, replies, &round, error)) return false;
    }
    if (!round.again.empty() && ++redirects > kMaxRedirects) {
      return failBroken("Redis: more than " + std::to_string(kMaxRedirects) +
                            " redirections for one call (the last: " + round.why + ")",
                        error);
    }
    if (!round.waiting.empty()) {
      if (!pause(deadline, &pauseMs, &round, error)) return false;
      // ASK, then TRYAGAIN there, goes round until the move ends: the wait
      // bounds that, not the count.
      redirects = 0;
    }
    pending = std::move(round.again);
    pending.insert(pending.end(), round.waiting.begin(), round.waiting.end());
    std::sort(pending.begin(), pending.end(),
              [](const Unit* a, const Unit* b) { return a->first < b->first; });
  }
  return true;
}

std::vector<std::string> RedisLink::targetsOf(const std::vector<Unit*>& units) {
  std::vector<std::string> targets;
  for (const Unit* unit : units) {
    if (std::find(targets.begin(), targets.end(), unit->address) == targets.end()) {
      targets.push_back(unit->address);
    }
  }
  return targets;
}

// Waits before the waiting units go again, to their slot's master as the
// map then says; false once the call's wait is used up.
bool RedisLink::pause(Clock::time_point deadline, int* pauseMs, Round* round, std::string* error) {
  if (Clock::now() + std::chrono::milliseconds(*pauseMs) > deadline) {
    return failBroken("Redis: " + round->why + " (still after " +
                          std::to_string(settings_.clusterWaitMs) + " ms)",
                      error);
  }
  sleepMs(*pauseMs);
  *pauseMs = std::min(2 * *pauseMs, kMaxPauseMs);
  if (mapStale_) refreshSlotMap();
  for (Unit* unit : round->waiting) {
    unit->address = route(unit->slot);
    unit->asking = false;
  }
  return true;
}

bool RedisLink::pipeline(std::string_view key, const std::vector<Command>& commands,
                         std::vector<Reply>* replies, std::string* error) {
  return send(keySlot(key), commands, replies, error);
}

bool RedisLink::pipeline(const std::vector<Command>& commands, std::vector<Reply>* replies,
                         std::string* error) {
  return send(-1, commands, replies, error);
}

Reply RedisLink::command(std::string_view key, const Command& command, std::string* error) {
  std::vector<Reply> replies;
  if (!pipeline(key, {command}, &replies, error)) return nullptr;
  if (isErrorReply(replies[0].get())) {
    *error = "Redis: " + std::string(replyText(replies[0].get()));
    return nullptr;
  }
  return std::move(replies[0]);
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

}  // namespace quillmar
