// What a bridge keeps through a broker outage: per device in order, every metric
// historical, within its size with the oldest dropped first and counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ChangeStore.h"

namespace {

using VexlorCli::ChangeStore;
using VexlorCli::SparkplugNode;
using VexlorCli::SparkplugPayload;

SparkplugNode::Message change(size_t device, uint32_t value) {
    SparkplugNode::Message message{SparkplugNode::Message::DeviceData, device, "t", {}};
    message.payload.timestamp = value;
    SparkplugPayload::Metric metric;
    metric.alias = 1;
    metric.datatype = SparkplugPayload::DataType::UInt32;
    metric.value = value;
    message.payload.metrics.push_back(metric);
    return message;
}

const SparkplugNode& node() {
    static const SparkplugNode node("plant", "edge", {"a", "b"}, SparkplugNode::Reporting{});
    return node;
}

size_t sizeOf(uint32_t value) {
    SparkplugNode::Message message = change(0, value);
    message.payload.metrics[0].historical = true;
    return message.payload.encode().size();
}

TEST(ChangeStore, KeepsEachDevicesChangesInOrderAsHistorical) {
    ChangeStore store(node(), 1 << 20, "");
    for (uint32_t v = 1; v <= 3; ++v) {
        store.keep(change(0, v));
        store.keep(change(1, 10 + v));
    }
    const auto first = store.take(0);
    ASSERT_EQ(first.size(), 3u);
    for (uint32_t v = 1; v <= 3; ++v) {
        EXPECT_EQ(std::get<uint32_t>(first[v - 1].payload.metrics[0].value), v);
        EXPECT_TRUE(first[v - 1].payload.metrics[0].historical);
    }
    EXPECT_EQ(store.take(1).size(), 3u);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.takeDropped(), 0u);
}

TEST(ChangeStore, DropsTheOldestFirstAtItsLimitAndCountsThem) {
    // Room for three changes: the fourth and fifth push out the first two, whatever device.
    ChangeStore store(node(), 3 * sizeOf(1), "");
    store.keep(change(0, 1));
    store.keep(change(1, 2));
    store.keep(change(0, 3));
    store.keep(change(1, 4));
    store.keep(change(0, 5));
    EXPECT_EQ(store.takeDropped(), 2u);
    EXPECT_EQ(store.takeDropped(), 0u);
    const auto zero = store.take(0);
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(std::get<uint32_t>(zero[0].payload.metrics[0].value), 3u);
    EXPECT_EQ(std::get<uint32_t>(zero[1].payload.metrics[0].value), 5u);
    const auto one = store.take(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::get<uint32_t>(one[0].payload.metrics[0].value), 4u);
    // Larger than the whole store: not kept, counted.
    ChangeStore tiny(node(), 1, "");
    tiny.keep(change(0, 1));
    EXPECT_TRUE(tiny.empty());
    EXPECT_EQ(tiny.takeDropped(), 1u);
}

// Kept in its file, the store survives a restart of the bridge: what a new store reads
// back is what the last one held, and a record torn at the end is left out.
TEST(ChangeStore, ItsFileHoldsWhatItHoldsAcrossARestart) {
    char dir[] = "/tmp/vexlor-store-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/edge.store";
    {
        ChangeStore store(node(), 1 << 20, file);
        for (uint32_t v = 1; v <= 4; ++v) store.keep(change(v % 2, v));
        EXPECT_EQ(store.take(1).size(), 2u);  // published: gone from the file too
    }
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string("\x01\x00a\xFF", 4);
    // The next run names its hosts in another order.
    const SparkplugNode next("plant", "edge", {"b", "a"}, SparkplugNode::Reporting{});
    ChangeStore again(next, 1 << 20, file);
    EXPECT_TRUE(again.take(next.indexOf("b").value()).empty());
    const auto kept = again.take(next.indexOf("a").value());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::get<uint32_t>(kept[0].payload.metrics[0].value), 2u);
    EXPECT_EQ(std::get<uint32_t>(kept[1].payload.metrics[0].value), 4u);
    EXPECT_TRUE(kept[0].payload.metrics[0].historical);
    EXPECT_EQ(kept[0].topic, "spBv1.0/plant/DDATA/edge/a");
    std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
