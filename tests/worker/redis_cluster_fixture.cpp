#include "tests/worker/redis_cluster_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/opener/run_tool.h"
#include "tests/worker/redis_fixture.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The child dies with the test process, so a crashed test leaves no node.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int reap(pid_t pid, int options = 0) {
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  if (options == WNOHANG && reaped == 0) return -1;
  return status;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

bool hasFlag(const std::string& flags, const std::string& flag) {
  std::istringstream in(flags);
  for (std::string one; std::getline(in, one, ',');) {
    if (one == flag) return true;
  }
  return false;
}

// One line of CLUSTER NODES.
struct NodeLine {
  std::string id;
  std::string address;  // ip:port, without the bus port
  std::string flags;
  std::string masterId;
  std::vector<std::string> slots;  // "0-5460", "5461"; migrations left out

  bool failing() const { return hasFlag(flags, "fail") || hasFlag(flags, "fail?"); }
  bool master() const { return hasFlag(flags, "master"); }
  bool holds(int slot) const {
    for (const std::string& range : slots) {
      const std::size_t dash = range.find('-');
      const int low = std::stoi(range.substr(0, dash));
      const int high = dash == std::string::npos ? low : std::stoi(range.substr(dash + 1));
      if (slot >= low && slot <= high) return true;
    }
    return false;
  }
};

std::vector<NodeLine> clusterNodes(RedisLink* link) {
  const Reply reply = mustCommand(link, {"CLUSTER", "NODES"});
  std::vector<NodeLine> result;
  for (const std::string& line : lines(replyText(reply.get()))) {
    const std::vector<std::string> fields = words(line);
    if (fields.size() < 8) continue;
    NodeLine node;
    node.id = fields[0];
    node.address = fields[1].substr(0, fields[1].find('@'));
    node.flags = fields[2];
    node.masterId = fields[3];
    for (std::size_t i = 8; i < fields.size(); ++i) {
      if (fields[i].front() != '[') node.slots.push_back(fields[i]);
    }
    result.push_back(node);
  }
  return result;
}

// A field of INFO's section, or of CLUSTER INFO for "cluster".
std::string infoField(RedisLink* link, const std::string& section, const std::string& name) {
  const Reply reply = mustCommand(
      link, section == "cluster" ? Command{"CLUSTER", "INFO"} : Command{"INFO", section});
  for (const std::string& line : lines(replyText(reply.get()))) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

void splitAddress(const std::string& address, std::string* host, std::string* port) {
  const std::size_t colon = address.rfind(':');
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
}

template <class Predicate>
void waitUntil(int seconds, const std::string& what, Predicate done) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::string last;
  while (true) {
    try {
      if (done()) return;
      last.clear();
    } catch (const std::exception& e) {
      last = e.what();
    }
    if (Clock::now() >= until) {
      throw std::runtime_error("the cluster did not " + what + " within " +
                               std::to_string(seconds) + " s" +
                               (last.empty() ? "" : " (" + last + ")"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

RedisCluster::RedisCluster(const ClusterLayout& layout) : layout_(layout), dir_(makeTempDir()) {
  if (!layout.password.empty()) {
    passwordFile_ = dir_ + "/password";
    writeFile(passwordFile_, layout.password + "\n");
  }
  nodes_.resize(static_cast<std::size_t>(layout.masters * (1 + layout.replicasPerMaster)));
  try {
    for (Node& node : nodes_) startOnFreePorts(&node);
    std::vector<std::string> create = {"redis-cli"};
    if (!layout.password.empty())
      create.insert(create.end(), {"-a", layout.password, "--no-auth-warning"});
    create.insert(create.end(), {"--cluster", "create"});
    for (const Node& node : nodes_) create.push_back(node.address);
    create.insert(create.end(), {"--cluster-replicas", std::to_string(layout.replicasPerMaster),
                                 "--cluster-yes"});
    const std::string log = dir_ + "/create.log";
    const int status = reap(spawn(create, log));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("redis-cli --cluster create failed: " + readText(log));
    }
    waitHealthy();
  } catch (...) {
    for (Node& node : nodes_) kill(node.address);
    std::filesystem::remove_all(dir_);
    throw;
  }
}

RedisCluster::~RedisCluster() {
  for (Node& node : nodes_) kill(node.address);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Another test may take a port between its choice and the server's bind:
// then again on others.
void RedisCluster::startOnFreePorts(Node* node) {
  for (int tries = 1;; ++tries) {
    const std::vector<int> ports = freeLoopbackPorts(2);
    node->port = ports[0];
    node->busPort = ports[1];
    node->address = "127.0.0.1:" + std::to_string(node->port);
    node->dir = dir_ + "/node-" + std::to_string(node->port);
    std::filesystem::create_directory(node->dir);
    try {
      start(node);
      return;
    } catch (const std::runtime_error&) {
      if (tries == 5) throw;
    }
  }
}

void RedisCluster::start(Node* node) {
  const std::vector<std::string> argv = {
      "redis-server", "--bind", "127.0.0.1", "--port", std::to_string(node->port),
      "--cluster-enabled", "yes", "--cluster-port", std::to_string(node->busPort),
      "--cluster-config-file", node->dir + "/nodes.conf", "--cluster-node-timeout",
      std::to_string(layout_.nodeTimeoutMs), "--save", "", "--appendonly", "no",
      // A replica's first sync at once, not after the default wait.
      "--repl-diskless-sync-delay", "0", "--dir", node->dir, "--logfile", node->dir + "/redis.log"};
  std::vector<std::string> full = argv;
  if (!layout_.password.empty()) {
    full.insert(full.end(), {"--requirepass", layout_.password, "--masterauth", layout_.password});
  }
  full.insert(full.end(), layout_.extraArgs.begin(), layout_.extraArgs.end());
  node->pid = spawn(full, node->dir + "/redis.out");
  std::string error;
  for (int tries = 0; tries < 500; ++tries) {
    // Any answer will do, a refusal without a password too.
    auto link = RedisLink::connect(node->address, 5000, &error);
    std::vector<Reply> replies;
    if (link && link->pipeline({{"PING"}}, &replies, &error)) return;
    if (reap(node->pid, WNOHANG) != -1) {
      node->pid = -1;
      throw std::runtime_error("redis-server at " + node->address +
                               " exited: " + readText(node->dir + "/redis.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(node->pid, SIGKILL);
  reap(node->pid);
  node->pid = -1;
  throw std::runtime_error("redis-server at " + node->address + " does not answer: " + error);
}

std::vector<std::string> RedisCluster::addresses() const {
  std::vector<std::string> result;
  for (const Node& node : nodes_) result.push_back(node.address);
  return result;
}

std::string RedisCluster::seedList() const {
  std::string list;
  for (const Node& node : nodes_) list += (list.empty() ? "" : ",") + node.address;
  return list;
}

RedisCluster::Node& RedisCluster::node(const std::string& address) {
  for (Node& node : nodes_) {
    if (node.address == address) return node;
  }
  throw std::runtime_error("no node at " + address);
}

const RedisCluster::Node& RedisCluster::node(const std::string& address) const {
  return const_cast<RedisCluster*>(this)->node(address);
}

bool RedisCluster::running(const std::string& address) const { return node(address).pid > 0; }

std::unique_ptr<RedisLink> RedisCluster::connect(const std::string& address) const {
  RedisLinkSettings settings;
  settings.seeds = {address};
  settings.readTimeoutMs = 10000;
  settings.passwordFile = passwordFile_;
  std::string error;
  auto link = RedisLink::connect(settings, &error);
  if (!link) throw std::runtime_error(error);
  return link;
}

int RedisCluster::keySlot(const std::string& key) const {
  for (const Node& node : nodes_) {
    if (node.pid > 0) {
      return static_cast<int>(
          mustInteger(connect(node.address).get(), {"CLUSTER", "KEYSLOT", key}));
    }
  }
  throw std::runtime_error("no node is running");
}

std::string RedisCluster::nodeId(const std::string& address) const {
  const Reply reply = mustCommand(connect(address).get(), {"CLUSTER", "MYID"});
  return std::string(replyText(reply.get()));
}

std::string RedisCluster::slotView(const std::string& address) const {
  const auto link = connect(address);
  std::vector<std::string> view;
  for (const NodeLine& line : clusterNodes(link.get())) {
    if (line.failing() || !running(line.address)) continue;
    std::string entry = line.address + (line.master() ? " master" : " replica of " + line.masterId);
    for (const std::string& range : line.slots) entry += " " + range;
    view.push_back(entry);
  }
  std::sort(view.begin(), view.end());
  std::string text;
  for (const std::string& entry : view) text += entry + "\n";
  return text;
}

std::string RedisCluster::masterOf(int slot) const {
  std::string owner;
  waitUntil(10, "agree on the master of slot " + std::to_string(slot), [&] {
    owner.clear();
    for (const Node& node : nodes_) {
      if (node.pid <= 0) continue;
      std::string seen;
      for (const NodeLine& line : clusterNodes(connect(node.address).get())) {
        if (line.master() && !line.failing() && line.holds(slot)) seen = line.address;
      }
      if (seen.empty() || (!owner.empty() && seen != owner)) return false;
      owner = seen;
    }
    return !owner.empty();
  });
  return owner;
}

std::vector<std::string> RedisCluster::masters() const {
  std::vector<std::string> result;
  for (const Node& node : nodes_) {
    if (node.pid > 0 && infoField(connect(node.address).get(), "replication", "role") == "master") {
      result.push_back(node.address);
    }
  }
  return result;
}

std::string RedisCluster::otherMaster(int slot) const {
  const std::string owner = masterOf(slot);
  for (const std::string& master : masters()) {
    if (master != owner) return master;
  }
  throw std::runtime_error("no other master than " + owner);
}

std::vector<std::string> RedisCluster::replicasOf(const std::string& master) const {
  const std::string id = nodeId(master);
  std::vector<std::string> result;
  for (const NodeLine& line : clusterNodes(connect(master).get())) {
    if (line.masterId == id && !line.failing() && running(line.address)) {
      result.push_back(line.address);
    }
  }
  return result;
}

void RedisCluster::migrateKeys(int slot, const std::string& from, const std::string& to,
                               const std::vector<std::string>& keys) const {
  std::string host;
  std::string port;
  splitAddress(to, &host, &port);
  const auto source = connect(from);
  const std::string slotText = std::to_string(slot);
  const auto migrate = [&](const std::vector<std::string>& batch) {
    Command command = {"MIGRATE", host, port, "", "0", "10000", "KEYS"};
    command.insert(command.end(), batch.begin(), batch.end());
    mustCommand(source.get(), command);
  };
  if (!keys.empty()) {
    migrate(keys);
    return;
  }
  while (true) {
    const Reply reply = mustCommand(source.get(), {"CLUSTER", "GETKEYSINSLOT", slotText, "100"});
    if (reply->elements == 0) return;
    std::vector<std::string> batch;
    for (std::size_t i = 0; i < reply->elements; ++i) {
      batch.emplace_back(replyText(reply->element[i]));
    }
    migrate(batch);
  }
}

void RedisCluster::beginSlotMove(int slot, const std::string& to,
                                 const std::vector<std::string>& keys) {
  const std::string from = masterOf(slot);
  if (from == to) throw std::runtime_error(to + " holds slot " + std::to_string(slot) + " already");
  const std::string slotText = std::to_string(slot);
  mustCommand(connect(to).get(), {"CLUSTER", "SETSLOT", slotText, "IMPORTING", nodeId(from)});
  mustCommand(connect(from).get(), {"CLUSTER", "SETSLOT", slotText, "MIGRATING", nodeId(to)});
  moves_.push_back({slot, from, to});
  if (!keys.empty()) migrateKeys(slot, from, to, keys);
}

void RedisCluster::finishSlotMove(int slot) {
  const auto move =
      std::find_if(moves_.begin(), moves_.end(), [slot](const Move& m) { return m.slot == slot; });
  if (move == moves_.end()) throw std::runtime_error("no move of slot " + std::to_string(slot));
  const Move m = *move;
  moves_.erase(move);
  migrateKeys(slot, m.from, m.to, {});
  const std::string slotText = std::to_string(slot);
  const std::string toId = nodeId(m.to);
  // The importing node first: it takes the slot with a new epoch.
  mustCommand(connect(m.to).get(), {"CLUSTER", "SETSLOT", slotText, "NODE", toId});
  mustCommand(connect(m.from).get(), {"CLUSTER", "SETSLOT", slotText, "NODE", toId});
  for (const std::string& master : masters()) {
    if (master != m.to && master != m.from) {
      mustCommand(connect(master).get(), {"CLUSTER", "SETSLOT", slotText, "NODE", toId});
    }
  }
  waitUntil(30, "give slot " + slotText + " to " + m.to, [&] { return masterOf(slot) == m.to; });
  waitHealthy();
}

void RedisCluster::moveSlot(int slot, const std::string& to) {
  beginSlotMove(slot, to);
  finishSlotMove(slot);
}

void RedisCluster::waitForMaster(int slot, const std::string& notThis, int seconds) const {
  waitUntil(seconds, "find a new master for slot " + std::to_string(slot),
            [&] { return masterOf(slot) != notThis; });
}

std::string RedisCluster::failOver(int slot) {
  const std::string master = masterOf(slot);
  const std::vector<std::string> replicas = replicasOf(master);
  if (replicas.empty()) throw std::runtime_error(master + " has no replica to fail over to");
  mustCommand(connect(replicas[0]).get(), {"CLUSTER", "FAILOVER"});
  waitForMaster(slot, master, 30);
  waitHealthy();
  return masterOf(slot);
}

std::string RedisCluster::killMaster(int slot) {
  const std::string master = masterOf(slot);
  if (replicasOf(master).empty()) throw std::runtime_error(master + " has no replica");
  kill(master);
  waitForMaster(slot, master, 30);
  waitHealthy();
  return masterOf(slot);
}

void RedisCluster::kill(const std::string& address) {
  Node& killed = node(address);
  if (killed.pid <= 0) return;
  ::kill(killed.pid, SIGKILL);
  reap(killed.pid);
  killed.pid = -1;
}

void RedisCluster::restart(const std::string& address) {
  Node& restarted = node(address);
  if (restarted.pid > 0) return;
  start(&restarted);
  waitHealthy();
}

void RedisCluster::stopServingSlot(int slot) {
  const std::string owner = masterOf(slot);
  mustCommand(connect(owner).get(), {"CLUSTER", "DELSLOTS", std::to_string(slot)});
  unserved_[slot] = owner;
}

void RedisCluster::serveSlotAgain(int slot) {
  const auto owner = unserved_.find(slot);
  if (owner == unserved_.end())
    throw std::runtime_error("slot " + std::to_string(slot) + " is served");
  mustCommand(connect(owner->second).get(), {"CLUSTER", "ADDSLOTS", std::to_string(slot)});
  unserved_.erase(owner);
  waitHealthy();
}

void RedisCluster::waitHealthy(int seconds) const {
  waitUntil(seconds, "become whole", [&] {
    std::string firstView;
    for (const Node& node : nodes_) {
      if (node.pid <= 0) continue;
      const auto link = connect(node.address);
      if (infoField(link.get(), "cluster", "cluster_state") != "ok") {
        throw std::runtime_error(node.address + " says the cluster is not ok");
      }
      for (const NodeLine& line : clusterNodes(link.get())) {
        if (line.failing() && running(line.address)) {
          throw std::runtime_error(node.address + " sees " + line.address + " failing");
        }
      }
      if (infoField(link.get(), "replication", "role") == "slave" &&
          (infoField(link.get(), "replication", "master_link_status") != "up" ||
           infoField(link.get(), "replication", "master_sync_in_progress") != "0")) {
        throw std::runtime_error(node.address + " is not in sync with its master");
      }
      const std::string view = slotView(node.address);
      if (firstView.empty()) firstView = view;
      if (view != firstView) throw std::runtime_error("the nodes disagree on the slots");
    }
    return true;
  });
}

}  // namespace quillmar::testing
