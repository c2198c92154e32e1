// Many controllers in one process: the Modbus layer's channel table past its first 64
// channels and at a limit, and a hundred controllers built from one parameter file.
#include <ChildModbusServer.h>
#include <ExtraHosts.h>
#include <LibmodbusServer.h>
#include <PlcSimulator.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/utility/TsCounter.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <set>
#include <thread>

#include "ModbusChannel.h"
#include "FaultTestSupport.h"
#include "OpeningWait.h"

using namespace Vexlor;
using namespace Vexlor::Protocol;
using namespace vexlor_test;

namespace {

// Sets the Modbus channel limit for as long as the object lives.
class ChannelLimit {
public:
    explicit ChannelLimit(int limit) { modbus_set_node_limit(limit); }
    ~ChannelLimit() { modbus_set_node_limit(0); }
    ChannelLimit(const ChannelLimit&) = delete;
    ChannelLimit& operator=(const ChannelLimit&) = delete;
};

class ScaleTest : public ControllerTest {
protected:
    std::vector<PLC*> controllers(int count, const char* file) {
        Cluster* cluster =
            withS7EngineUnderTest(Service::getInstance(0, nullptr)->getCluster("FaultClass", "1"));
        std::vector<PLC*> plcs;
        for (int i = 1; i <= count; ++i)
            plcs.push_back(cluster->getPLC(ExtraHosts::name(i), dataFile(file)));
        return plcs;
    }
};

int connectedCount(const std::vector<PLC*>& plcs) {
    int count = 0;
    for (PLC* plc : plcs) count += plc->isConnected(false) ? 1 : 0;
    return count;
}

// Each Modbus connection keeps a read and a write channel: 40 controllers take the table
// past its first 64 channels, 300 past a thousand descriptors. Every one connects and
// receives in one group transfer on all its worker threads at once.
class ModbusScaleTest : public ScaleTest, public testing::WithParamInterface<int> {};

TEST_P(ModbusScaleTest, EveryControllerConnectsAndReceives) {
    const int count = GetParam();
    const ExtraHosts hosts(count);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    const ChildModbusServer server(4);
    ASSERT_TRUE(server.ok());
    const std::vector<PLC*> plcs = controllers(count, "fault_mb.vexlorparam");
    for (PLC* plc : plcs) plc->connect(NO_SYNCHRO, true, false);
    EXPECT_EQ(connectedCount(plcs), count);

    const std::vector<RegisterState> never = registersOf(plcs.front());
    plcs.front()->getCluster()->recv("Acq");
    const std::vector<RegisterState> first = registersOf(plcs.front());
    for (PLC* plc : plcs) {
        SCOPED_TRACE(plc->getName());
        const std::vector<RegisterState> got = registersOf(plc);
        ASSERT_EQ(got.size(), never.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NE(got[i].value, 0u);  // the server's pattern has no zero word
            EXPECT_EQ(got[i].value, first[i].value);
            EXPECT_TRUE(before(never[i].stamp, got[i].stamp));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Controllers, ModbusScaleTest, testing::Values(40, 300));

// With a limit of 16 channels, 8 controllers open; the others' openings are refused with
// the reason, keep nothing of the table and try again on the reconnection schedule.
TEST_F(ScaleTest, ChannelLimitRefusesTheControllersBeyondIt) {
    const ExtraHosts hosts(12);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    const ChannelLimit limit(16);
    LibmodbusServer server;
    server.fillPattern();
    ASSERT_TRUE(server.start("0.0.0.0"));
    const std::vector<PLC*> plcs = controllers(12, "fault_mb.vexlorparam");
    const std::vector<PLC*> first(plcs.begin(), plcs.begin() + 8);
    const std::vector<PLC*> rest(plcs.begin() + 8, plcs.end());
    for (PLC* plc : first) plc->connect(NO_SYNCHRO, true, false);
    EXPECT_EQ(connectedCount(first), 8);

    // The other four at once, from threads of their own.
    Log::topics_ = COMM;
    const std::string log = stderrOf([&] {
        std::vector<std::thread> threads;
        for (PLC* plc : rest)
            threads.emplace_back([plc] {
                const std::string message = notOpenedMessage(plc);
                EXPECT_TRUE(endsWith(message,
                                     "the Modbus channel table is full: 16 channels open at most"))
                    << message;
            });
        for (std::thread& thread : threads) thread.join();
    });
    Log::topics_ = 0;
    EXPECT_EQ(connectedCount(rest), 0);
    EXPECT_EQ(occurrences(log, "has failed. Next attempt to reconnect in 2s"), 4);
    for (PLC* plc : rest) {
        EXPECT_EQ(plc->getConnection()->getFailureReason(),
                  "the Modbus channel table is full: 16 channels open at most");
    }

    // A group transfer: the open ones receive, the others keep their registers as they were.
    const std::vector<RegisterState> never = registersOf(rest.front());
    EXPECT_EQ(plcs.front()->getCluster()->recv("Acq"), COMM_NOT_CONNECTED_YET);
    for (PLC* plc : first) EXPECT_NE(registersOf(plc)[0].stamp.tv_sec, 0) << plc->getName();
    for (PLC* plc : rest) EXPECT_EQ(registersOf(plc), never) << plc->getName();

    // The group asked the background opener for the four; its tries end at the full
    // table. Only the first of the four stays enabled, so that no background opening
    // takes the channels given back before its own transfer does.
    ASSERT_TRUE(openingsEnded());
    for (size_t k = 1; k < rest.size(); ++k) rest[k]->disconnect();

    // Two channels given back serve the next opening on the schedule.
    first.front()->disconnect();
    TsCounter::advanceTestClock(2 * SECOND);
    EXPECT_EQ(rest.front()->recv("Acq"), 0);
    EXPECT_TRUE(rest.front()->isConnected(false));
    EXPECT_NE(registersOf(rest.front())[0].stamp.tv_sec, 0);
    // It took them: the table is full again for the next.
    EXPECT_TRUE(endsWith(notOpenedMessage(rest.back()),
                         "the Modbus channel table is full: 16 channels open at most"));
}

// One parameter file, a hundred controllers of one design on a hundred hosts, each with
// its devices, blocks, worker thread and two Snap7 clients.
TEST_F(ScaleTest, HundredControllersFromOneParameterFile) {
    const ExtraHosts hosts(100);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    VexlorSim::PlcSimulator sim(dataFile("fault_s7.vexlorparam"), "0.0.0.0");
    sim.poke(10, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, 0x5A));
    sim.start();
    const std::vector<PLC*> plcs = controllers(100, "fault_s7.vexlorparam");
    EXPECT_EQ(std::set<PLC*>(plcs.begin(), plcs.end()).size(), 100u);
    EXPECT_EQ(plcs.front()->getCluster()->getPLCMap().size(), 100u);

    for (PLC* plc : plcs) plc->connect(NO_SYNCHRO, true, false);
    EXPECT_EQ(connectedCount(plcs), 100);
    const std::vector<RegisterState> never = registersOf(plcs.front());
    EXPECT_EQ(plcs.front()->getCluster()->recv("Acq"), 0);
    for (PLC* plc : plcs) {
        SCOPED_TRACE(plc->getName());
        expectReceived(registersOf(plc), 0x5A, never);
    }
    Service::deleteInstance();
}

}  // namespace
