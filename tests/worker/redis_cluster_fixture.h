// A Redis Cluster of its own on loopback: masters with replicas, made by
// `redis-cli --cluster create` on free ports, each node's files in one
// temporary folder, without persistence, and a short cluster-node-timeout so
// that a failover takes seconds. Every node is killed and the folder removed
// when the object goes; the nodes also die with the test process.
//
//   RedisCluster cluster;  // 3 masters, 1 replica each
//   const int slot = cluster.keySlot("{quillmar}:payloads");
//   const std::string to = cluster.otherMaster(slot);
//   cluster.moveSlot(slot, to);        // keys and all, every node agreeing
//   cluster.killMaster(slot);          // its replica takes over
//
// Nodes are named by their address, "127.0.0.1:PORT".
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/worker/redis_link.h"

namespace quillmar::testing {

struct ClusterLayout {
  int masters = 3;  // at least 3, as redis-cli --cluster create wants
  int replicasPerMaster = 1;
  int nodeTimeoutMs = 1000;
  std::string password;                // requirepass and masterauth of every node, when given
  std::vector<std::string> extraArgs;  // for every redis-server
};

class RedisCluster {
 public:
  // Throws when the cluster does not form within a few seconds.
  explicit RedisCluster(const ClusterLayout& layout = {});
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // Every node, running or not, in the order they were started.
  std::vector<std::string> addresses() const;
  // The same, comma separated: a --redis value.
  std::string seedList() const;
  const std::string& dir() const { return dir_; }
  // The file that holds the layout's password (one line), or empty.
  const std::string& passwordFile() const { return passwordFile_; }

  // A link to one node (it follows redirections of keyless commands).
  std::unique_ptr<RedisLink> connect(const std::string& address) const;
  // The key's slot, as the cluster computes it (CLUSTER KEYSLOT).
  int keySlot(const std::string& key) const;
  // The master that holds the slot, as every running node sees it.
  std::string masterOf(int slot) const;
  // A running master other than the slot's.
  std::string otherMaster(int slot) const;
  std::vector<std::string> masters() const;
  // The running replicas of a master.
  std::vector<std::string> replicasOf(const std::string& master) const;

  // Moves the slot and its keys to the master `to` (SETSLOT IMPORTING and
  // MIGRATING, MIGRATE, SETSLOT NODE on every master) and waits until every
  // node agrees.
  void moveSlot(int slot, const std::string& to);
  // Half of that: the slot importing at `to`, migrating at its owner, and
  // the given keys of it moved already; requests for them get ASK.
  void beginSlotMove(int slot, const std::string& to, const std::vector<std::string>& keys = {});
  // The rest of the move begun for the slot.
  void finishSlotMove(int slot);

  // CLUSTER FAILOVER on a replica of the slot's master; returns the new
  // master once every node agrees.
  std::string failOver(int slot);
  // Kills the slot's master as a crash would and waits until its replica has
  // taken over; returns the new master.
  std::string killMaster(int slot);
  // Kills one node; restart() brings it back (as a replica, if its slots were
  // taken over meanwhile).
  void kill(const std::string& address);
  void restart(const std::string& address);
  bool running(const std::string& address) const;

  // The slot's owner stops serving it (CLUSTER DELSLOTS): a key of it gets
  // CLUSTERDOWN until serveSlotAgain.
  void stopServingSlot(int slot);
  void serveSlotAgain(int slot);

  // Waits until every running node has the cluster whole (state ok, every
  // slot served), they agree on each slot's master, and every replica is in
  // sync. Throws after `seconds`.
  void waitHealthy(int seconds = 30) const;

 private:
  struct Node {
    int port = 0;
    int busPort = 0;
    std::string address;
    std::string dir;
    pid_t pid = -1;
  };

  void startOnFreePorts(Node* node);
  void start(Node* node);
  Node& node(const std::string& address);
  const Node& node(const std::string& address) const;
  std::string nodeId(const std::string& address) const;
  // The running nodes as one of them sees them: each master with its slots,
  // each replica with its master; sorted lines.
  std::string slotView(const std::string& address) const;
  void migrateKeys(int slot, const std::string& from, const std::string& to,
                   const std::vector<std::string>& keys) const;
  void waitForMaster(int slot, const std::string& notThis, int seconds) const;

  ClusterLayout layout_;
  std::string dir_;
  std::string passwordFile_;
  std::vector<Node> nodes_;
  struct Move {
    int slot;
    std::string from;
    std::string to;
  };
  std::vector<Move> moves_;
  std::map<int, std::string> unserved_;  // slot: the master that gave it up
};

}  // namespace quillmar::testing
