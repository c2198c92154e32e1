// Shards of a plant over several bridge instances: each controller in exactly one (its
// shard depends on its id alone, not on the other hosts or their order), spread evenly, and the
// documented hash (FNV-1a of 64 bits of the device id, modulo the count), so that other tools can
// tell the shard too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SparkplugNode.h"

namespace {

using VexlorCli::SparkplugNode;

TEST(BridgeShards, EveryControllerInExactlyOneShardEvenly) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 300; ++i) hosts.push_back("plc-" + std::to_string(i) + ":1102");
    std::vector<int> perShard(3, 0);
    for (const std::string& host : hosts) {
        const uint32_t shard = SparkplugNode::shardOf(SparkplugNode::deviceIdOf(host), 3);
        ASSERT_LT(shard, 3u);
        ++perShard[shard];
    }
    for (const int count : perShard) EXPECT_GT(count, 70) << "300 over 3";
}

TEST(BridgeShards, TheHashIsFnv1aOfTheDeviceId) {
    // Computed apart: FNV-1a 64 of "plc-s7-1" is 12484134155276443577.
    EXPECT_EQ(SparkplugNode::shardOf("plc-s7-1", 3), 12484134155276443577ull % 3);
    EXPECT_EQ(SparkplugNode::shardOf("plc-s7-1", 7), 12484134155276443577ull % 7);
    EXPECT_EQ(SparkplugNode::shardOf("plc-mb-1:5020", 3), 12478894405228107173ull % 3);
    EXPECT_EQ(SparkplugNode::shardOf("10.0.0.5", 7), 9797558302797721793ull % 7);
    EXPECT_EQ(SparkplugNode::shardOf("anything", 1), 0u);
    EXPECT_EQ(SparkplugNode::deviceIdOf("a/b+c#d:1"), "a_b_c_d:1");
}

}  // namespace
