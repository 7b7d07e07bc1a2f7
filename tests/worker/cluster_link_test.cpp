// The Redis link and the worker against a real Redis Cluster on loopback.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/worker/redis_cluster_fixture.h"
#include "tests/worker/redis_fixture.h"

namespace quillmar::testing {
namespace {

TEST(RedisClusterFixture, MovesSlotsFailsOverAndLeavesNothingBehind) {
  std::string dir;
  {
    RedisCluster cluster;
    dir = cluster.dir();
    ASSERT_EQ(cluster.addresses().size(), 6u);
    EXPECT_EQ(cluster.masters().size(), 3u);
    const int slot = cluster.keySlot("{quillmar}:payloads");
    const std::string owner = cluster.masterOf(slot);
    mustCommand(cluster.connect(owner).get(), {"XADD", "{quillmar}:payloads", "*", "payload", "x"});

    const std::string to = cluster.otherMaster(slot);
    cluster.moveSlot(slot, to);
    EXPECT_EQ(cluster.masterOf(slot), to);
    EXPECT_EQ(mustInteger(cluster.connect(to).get(), {"XLEN", "{quillmar}:payloads"}), 1);

    const std::string promoted = cluster.failOver(slot);
    EXPECT_NE(promoted, to);
    EXPECT_EQ(cluster.replicasOf(promoted), std::vector<std::string>{to});

    const std::string survivor = cluster.killMaster(slot);
    EXPECT_NE(survivor, promoted);
    EXPECT_FALSE(cluster.running(promoted));
    EXPECT_EQ(mustInteger(cluster.connect(survivor).get(), {"XLEN", "{quillmar}:payloads"}), 1);
    cluster.restart(promoted);
    EXPECT_EQ(cluster.replicasOf(survivor), std::vector<std::string>{promoted});
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace quillmar::testing
