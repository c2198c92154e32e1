// One group transfer over S7 and Modbus controllers of which some fail in different ways
// in the same call: one refuses, one accepts and never answers, one drops the link in
// the middle of its reply. The live ones get their values and the call ends with the
// silent one's time-out; afterwards the failed ones, on their reconnection schedule,
// cost the group nothing.
#include <HostileServer.h>
#include <PlcSimulator.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <memory>
#include <vector>

#include "FaultRelay.h"
#include "FaultTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

class GroupFaultTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        s7_ = std::make_unique<VexlorSim::PlcSimulator>(dataFile("fault_s7.vexlorparam"),
                                                        "127.0.0.11");
        mb1_ = std::make_unique<VexlorSim::PlcSimulator>(dataFile("fault_mb.vexlorparam"),
                                                         "127.0.0.20");
        mb2_ = std::make_unique<VexlorSim::PlcSimulator>(dataFile("fault_mb.vexlorparam"),
                                                         "127.0.0.21");
        for (auto* sim : {s7_.get(), mb1_.get(), mb2_.get()}) sim->start();
        ASSERT_TRUE(silent_.start(HOSTILE_PLC_IP));
        ASSERT_TRUE(relay_.start("127.0.0.12", "127.0.0.11", 102));
    }

    void TearDown() override {
        ControllerTest::TearDown();
        relay_.stop();
        silent_.stop();
        s7_.reset();
        mb1_.reset();
        mb2_.reset();
    }

    PLC* connected(const char* host, const char* file) {
        PLC* plc = controller(host, file, "FaultClass");
        plc->connect(NO_SYNCHRO, true, false);
        EXPECT_TRUE(plc->isConnected(false)) << host;
        return plc;
    }

    void fill(uint8_t s7Byte, uint8_t mb1Byte, uint8_t mb2Byte) {
        s7_->poke(FAULT_S7_ACQ_AREA, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, s7Byte));
        mb1_->poke(FAULT_MB_ACQ_AREA, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, mb1Byte));
        mb2_->poke(FAULT_MB_ACQ_AREA, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, mb2Byte));
    }

    std::unique_ptr<VexlorSim::PlcSimulator> s7_;
    std::unique_ptr<VexlorSim::PlcSimulator> mb1_;
    std::unique_ptr<VexlorSim::PlcSimulator> mb2_;
    HostileServer silent_;
    FaultRelay relay_;
};

TEST_F(GroupFaultTest, LiveControllersGetTheirValuesWhileOthersFailInTheSameCall) {
    PLC* liveS7 = connected("plc-s7-1", "fault_s7.vexlorparam");
    PLC* dropped = connected("plc-s7-2", "fault_s7.vexlorparam");
    PLC* liveMb1 = connected("plc-mb-1", "fault_mb.vexlorparam");
    PLC* liveMb2 = connected("plc-mb-2", "fault_mb.vexlorparam");
    PLC* silent = connected(HOSTILE_PLC, "fault_mb.vexlorparam");
    PLC* refused = controller("plc-mb-3", "fault_mb.vexlorparam", "FaultClass");
    refused->connect(NO_SYNCHRO, false, false);  // enabled; its first transfer opens it
    Cluster* group = liveS7->getCluster();
    fill(0x11, 0x12, 0x13);
    ASSERT_EQ(liveS7->recv("Acq"), 0);
    const std::vector<RegisterState> droppedBefore = registersOf(dropped);
    const std::vector<RegisterState> silentBefore = registersOf(silent);
    const std::vector<RegisterState> refusedBefore = registersOf(refused);
    const std::vector<RegisterState> live[3] = {registersOf(liveS7), registersOf(liveMb1),
                                                registersOf(liveMb2)};

    fill(0x21, 0x22, 0x23);
    silent_.arm([](int, const HostileRequest&) { return true; });  // read, never answered
    relay_.dropAfterBytes(500);  // within the first reply of 967 bytes
    const WaitMeter meter;
    // The first failure in controller order: plc-hostile's time-out.
    EXPECT_EQ(group->recv("Acq"), TRANSFER_FAILED);
    EXPECT_GE(meter.seconds(), 1.9);
    meter.expectBoundedIdleWait(2.6);

    expectReceived(registersOf(liveS7), 0x21, live[0]);
    expectReceived(registersOf(liveMb1), 0x22, live[1]);
    expectReceived(registersOf(liveMb2), 0x23, live[2]);
    EXPECT_EQ(registersOf(dropped), droppedBefore);
    EXPECT_EQ(registersOf(silent), silentBefore);
    EXPECT_EQ(registersOf(refused), refusedBefore);
    EXPECT_FALSE(dropped->isConnected(false));
    EXPECT_FALSE(refused->isConnected(false));

    // The refused and the dropped ones are not due: the next group costs no waiting.
    const std::vector<RegisterState> received[3] = {registersOf(liveS7), registersOf(liveMb1),
                                                    registersOf(liveMb2)};
    fill(0x31, 0x32, 0x33);
    const WaitMeter next;
    EXPECT_EQ(group->recv("Acq"), COMM_NOT_CONNECTED_YET);
    EXPECT_LT(next.seconds(), 1.0);
    expectReceived(registersOf(liveS7), 0x31, received[0]);
    expectReceived(registersOf(liveMb1), 0x32, received[1]);
    expectReceived(registersOf(liveMb2), 0x33, received[2]);
}

// A controller on its reconnection schedule costs a group transfer nothing until its next
// attempt is due: no system call, and no record for the system log (DIAG) at the rate of
// the transfers.
TEST_F(GroupFaultTest, AControllerWaitingForItsNextAttemptWritesNoRecord) {
    PLC* refused = controller("plc-mb-3", "fault_mb.vexlorparam", "FaultClass");
    refused->connect(NO_SYNCHRO, false, false);
    Cluster* group = refused->getCluster();
    EXPECT_EQ(group->recv("Acq"), COMM_NOT_CONNECTED_YET);  // the first attempt, refused
    ASSERT_TRUE(openingsEnded());

    Log::topics_ = COMM | DIAG;
    std::string log = stderrOf([&] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(group->recv("Acq"), COMM_NOT_CONNECTED_YET);
    });
    EXPECT_EQ(log, "");

    TsCounter::advanceTestClock(2 * SECOND);
    log = stderrOf([&] {
        EXPECT_EQ(group->recv("Acq"), COMM_NOT_CONNECTED_YET);
        EXPECT_TRUE(openingsEnded());  // the attempt runs in the background
    });
    EXPECT_TRUE(contains(log, "It's time to reconnect")) << log;
}

}  // namespace
