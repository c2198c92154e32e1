// Network faults from nftables rules of the test namespace: controllers behind a
// partition (packets dropped, no reset), random loss, a link that goes half-open while
// idle, a connection closed in the middle of a write. No call exceeds the bound it
// documents, a group of the live controllers is not held up by the others, and every
// controller is back within the partition's length and one step of its schedule.
#include <PlcSimulator.h>
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/equipment/Cluster.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultRelay.h"
#include "FaultTestSupport.h"
#include "NetFilter.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

using std::chrono::milliseconds;

struct Controller {
    const char* host;
    const char* address;
    const char* file;
};

// Four S7 and four Modbus controllers on addresses of their own.
const Controller controllers[] = {
    {"plc-serve-1", "127.0.1.1", "fault_s7.vexlorparam"},
    {"plc-serve-2", "127.0.1.2", "fault_s7.vexlorparam"},
    {"plc-serve-3", "127.0.1.3", "fault_s7.vexlorparam"},
    {"plc-serve-4", "127.0.1.4", "fault_s7.vexlorparam"},
    {"plc-serve-5", "127.0.1.5", "fault_mb.vexlorparam"},
    {"plc-serve-6", "127.0.1.6", "fault_mb.vexlorparam"},
    {"plc-serve-7", "127.0.1.7", "fault_mb.vexlorparam"},
    {"plc-serve-8", "127.0.1.8", "fault_mb.vexlorparam"},
};
// The partitioned half: two of each family.
const std::vector<std::string> partitioned = {"127.0.1.1", "127.0.1.2", "127.0.1.5", "127.0.1.6"};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PartitionTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        if (!NetFilter::available()) GTEST_SKIP() << "nft is not installed";
        config_.setConnectTimeout(0.5);
        config_.setReplyTimeout(0.5);
        config_.setReconnectDelays(0.2, 1.0, 0.1);
    }

    // The controllers of `wanted`, served and connected, in one cluster.
    void serveAndConnect(size_t wanted) {
        cluster_ = Service::getInstance(0, nullptr)->getCluster("PartitionClass", "1");
        cluster_->setConfiguration(config_);
        for (size_t k = 0; k < wanted; ++k) {
            simulators_.push_back(std::make_unique<VexlorSim::PlcSimulator>(
                dataFile(controllers[k].file), controllers[k].address));
            simulators_.back()->start();
            plcs_.push_back(cluster_->getPLC(controllers[k].host, dataFile(controllers[k].file)));
            plcs_.back()->connect(NO_SYNCHRO, true, false);
        }
    }

    // The median time of `rounds` group receives of Acq, and the results of the last.
    double groupSeconds(int rounds, GroupResults& results) {
        std::vector<double> times;
        for (int k = 0; k < rounds; ++k) {
            const auto start = std::chrono::steady_clock::now();
            cluster_->recv("Acq", results);
            times.push_back(secondsSince(start));
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    static bool isPartitioned(const PLC* plc) {
        return std::find(partitioned.begin(), partitioned.end(), plc->getIPAddress()) !=
               partitioned.end();
    }

    ClusterConfig config_;
    Cluster* cluster_ = nullptr;
    std::vector<std::unique_ptr<VexlorSim::PlcSimulator>> simulators_;
    std::vector<PLC*> plcs_;
};

TEST_F(PartitionTest, TheLiveGroupIsNotHeldByThePartitionedAndAllComeBack) {
    serveAndConnect(8);
    GroupResults results;
    const double allLive = groupSeconds(9, results);
    for (const GroupResult& r : results) EXPECT_EQ(r.result, 0) << r.plc->getName();

    NetFilter partition(partitioned, 100);
    ASSERT_TRUE(partition.ok());
    const auto since = std::chrono::steady_clock::now();
    // The first group meets the partitioned links open: they fail their reply time-out
    // and close; from then on they are answered at once.
    cluster_->recv("Acq", results);
    const double held = groupSeconds(9, results);
    for (const GroupResult& r : results)
        EXPECT_EQ(r.result, isPartitioned(r.plc) ? COMM_NOT_CONNECTED_YET : 0) << r.plc->getName();
    EXPECT_LT(secondsSince(since), 1.5);
    // The bound of the group, with room for a loaded machine: 1.2 times the live time.
    EXPECT_LE(held, 1.2 * allLive + 0.02)
        << "all live " << allLive << " s, half partitioned " << held << " s";

    std::this_thread::sleep_for(milliseconds(1500));
    partition.heal();
    const auto healed = std::chrono::steady_clock::now();
    // Back within the schedule's longest step (1 s, and its jitter) and an opening.
    bool allBack = false;
    while (!allBack && secondsSince(healed) < 2.5) {
        cluster_->recv("Acq", results);
        allBack = std::all_of(results.begin(), results.end(),
                              [](const GroupResult& r) { return r.result == 0; });
        if (!allBack) std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(allBack);
    EXPECT_LT(secondsSince(healed), 1.1 + 0.5 + 0.5);
}

// Each call within the sum of time-outs it documents: an opening within the connection
// time-out, a transfer within its reply time-out and transfer deadline.
TEST_F(PartitionTest, EveryCallStaysWithinItsBound) {
    serveAndConnect(1);  // an S7 controller
    PLC* plc = plcs_[0];
    {
        NetFilter partition({controllers[0].address}, 100);
        ASSERT_TRUE(partition.ok());
        auto start = std::chrono::steady_clock::now();
        EXPECT_NE(plc->recv("Acq"), 0);  // the open link meets the partition
        EXPECT_LT(secondsSince(start), 0.5 + 0.3);
        plc->disconnect();
        start = std::chrono::steady_clock::now();
        const std::string message = notOpenedMessage(plc);
        EXPECT_LT(secondsSince(start), 0.5 + 0.3);
        EXPECT_TRUE(contains(message, "no connection within 0.5 s")) << message;
    }
    plc->connect(NO_SYNCHRO, true, false);
    ASSERT_TRUE(plc->isConnected(false));
    // Under a fifth of the packets lost, a transfer succeeds or fails, in time either way.
    NetFilter loss({controllers[0].address}, 20);
    ASSERT_TRUE(loss.ok());
    for (int k = 0; k < 30; ++k) {
        const auto start = std::chrono::steady_clock::now();
        plc->recv("Acq");
        // One read of 1,200 bytes: five jobs of a PDU of 240 at most, each within the
        // reply time-out, the transfer within their sum (and an opening where the link
        // was lost).
        EXPECT_LT(secondsSince(start), 5 * 0.5 + 0.5 + 0.3) << "transfer " << k;
    }
}

// Keep-alive finds an idle link whose peer vanished: the next transfer fails at once,
// as a lost connection, instead of waiting for its reply time-out.
TEST_F(PartitionTest, AHalfOpenIdleLinkIsFoundByKeepAlive) {
    config_.setKeepAlive(1, 1, 2);
    config_.setReplyTimeout(5.0);
    serveAndConnect(5);  // the fifth is Modbus
    for (PLC* plc : {plcs_[0], plcs_[4]}) ASSERT_TRUE(plc->isConnected(false)) << plc->getName();
    NetFilter partition({controllers[0].address, controllers[4].address}, 100);
    ASSERT_TRUE(partition.ok());
    std::this_thread::sleep_for(milliseconds(4500));  // idle 1 s, then two probes 1 s apart
    for (PLC* plc : {plcs_[0], plcs_[4]}) {
        SCOPED_TRACE(plc->getName());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(plc->recv("Acq"), 0);
        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_TRUE(contains(plc->getConnection()->getFailureReason(), "connection lost"))
            << plc->getConnection()->getFailureReason();
    }
}

// A write of several requests that breaks off: its text counts the bytes written, and
// the first request sent last leaves the block's first word as it was.
TEST_F(PartitionTest, ATornWriteSaysHowFarItCame) {
    for (const bool firstLast : {false, true}) {
        SCOPED_TRACE(firstLast ? "first request last" : "in order");
        VexlorSim::PlcSimulator simulator(dataFile("fault_mb.vexlorparam"), "127.0.0.21");
        simulator.start();
        FaultRelay relay;
        ASSERT_TRUE(relay.start("127.0.0.20", "127.0.0.21", 502));  // plc-mb-1 to plc-mb-2
        ClusterConfig config = config_;
        config.setFirstRequestLast(firstLast);
        Cluster* cluster = Service::getInstance(0, nullptr)
                               ->getCluster(firstLast ? "TornLast" : "TornInOrder", "1");
        cluster->setConfiguration(config);
        PLC* plc = cluster->getPLC("plc-mb-1", dataFile("fault_mb.vexlorparam"));
        plc->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc->isConnected(false));
        for (const char* device : FAULT_DEVICES)
            for (Register* reg : plc->getDevice(device)->getRegisterCollection("Cmd"))
                reg->setValUInt32(0x01020304);
        // Of the three requests of dev1's 600 bytes (246, 246 and 108 bytes), in the order
        // sent: the first two, or with the first request last the second and the third.
        relay.dropAfterReplies(2);
        const std::string written =
            firstLast ? ", 354 of 600 bytes written" : ", 492 of 600 bytes written";
        try {
            plc->getDevice("dev1")->sendOrRaise("Cmd");
            ADD_FAILURE() << "the write went through";
        } catch (const VexlorException&) {
        }
        EXPECT_TRUE(contains(plc->getConnection()->getFailureReason(), written))
            << plc->getConnection()->getFailureReason();
        // Cmd lies at byte 3000; dev1's copy starts it, and its first word is "first".
        const std::vector<uint8_t> firstWord = simulator.read(3000, 0, 4);
        EXPECT_EQ(firstWord == std::vector<uint8_t>(4, 0), firstLast);
        relay.stop();
        plc->disconnect();
    }
}

}  // namespace
