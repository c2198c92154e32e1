// A Modbus controller that accepts and then stops answering: its first transfer fails
// after the reply time-out and closes the link, and until its next attempt is due its
// transfers return at once without traffic, alone or in a group with live controllers.
#include <HostileServer.h>
#include <PlcSimulator.h>
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClusterSettings.h"
#include "FaultTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr double replySeconds = 0.5;

class SilentModbusTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(server_.start(HOSTILE_PLC_IP));
        // Re-armed by every request it keeps unanswered: silent until armed otherwise.
        silence_ = [this](int, const HostileRequest&) {
            server_.arm(silence_);
            return true;
        };
    }

    void TearDown() override {
        ControllerTest::TearDown();
        server_.stop();
    }

    // Of one design whose time-out keeps the failing transfer shorter than the first
    // reconnection delay.
    static PLC* connected(const char* host, const char* file) {
        PLC* plc = controller(host, file, "FaultClass");
        vexlor_test::configure(plc->getCluster(), [&](Vexlor::ClusterConfig& c) { c.setReplyTimeout(replySeconds); });
        plc->connect(NO_SYNCHRO, true, false);
        EXPECT_TRUE(plc->isConnected(false)) << host;
        return plc;
    }

    void answerAgain() {
        server_.arm([](int fd, const HostileRequest& request) {
            return HostileServer::sendAll(fd, HostileServer::saneReply(request));
        });
    }

    HostileServer server_;
    Behaviour silence_;
    Behaviour slow_;  // re-armed by every request it answers late
};

TEST_F(SilentModbusTest, WaitsForItsNextAttemptWithoutTrafficThenReconnects) {
    PLC* plc = connected(HOSTILE_PLC, "fault_mb.vexlorparam");
    ASSERT_EQ(plc->recv("Acq"), 0);
    const std::vector<RegisterState> good = registersOf(plc);

    server_.arm(silence_);
    const WaitMeter meter;
    EXPECT_EQ(plc->recv("Acq"), TRANSFER_FAILED);
    EXPECT_GE(meter.seconds(), replySeconds);
    meter.expectBoundedIdleWait(1.0);
    EXPECT_EQ(plc->getConnection()->getFailureReason(), "no reply within 0.5 s");
    EXPECT_FALSE(plc->isConnected(false));

    // Not due: no attempt, no connection, nothing moves.
    const int connections = server_.connections();
    for (int i = 0; i < 3; ++i) {
        const WaitMeter quick;
        EXPECT_EQ(plc->recv("Acq"), COMM_NOT_CONNECTED_YET);
        quick.expectBoundedIdleWait(0.2);
    }
    EXPECT_EQ(server_.connections(), connections);
    EXPECT_EQ(registersOf(plc), good);

    answerAgain();
    TsCounter::advanceTestClock(2 * SECOND);
    EXPECT_EQ(plc->recv("Acq"), 0);
    EXPECT_TRUE(plc->isConnected(false));
    EXPECT_EQ(server_.connections(), connections + 2);  // the read and the write channel
    const std::vector<RegisterState> now = registersOf(plc);
    ASSERT_EQ(now.size(), good.size());
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].value, good[i].value);
        EXPECT_TRUE(before(good[i].stamp, now[i].stamp));
    }
}

// The server's own refusal of a request (an exception reply) is no lost link: the
// transfer fails, the link stays open, and the next transfer goes out at once on it.
TEST_F(SilentModbusTest, AnExceptionReplyKeepsTheLink) {
    PLC* plc = connected(HOSTILE_PLC, "fault_mb.vexlorparam");
    ASSERT_EQ(plc->recv("Acq"), 0);
    const int connections = server_.connections();
    const Behaviour refuse = [](int fd, const HostileRequest& request) {
        const std::vector<uint8_t> refusal = {static_cast<uint8_t>(request.transactionId >> 8),
                                              static_cast<uint8_t>(request.transactionId & 0xFF),
                                              0, 0, 0, 3, 1, 0x83, 2};
        return HostileServer::sendAll(fd, refusal);
    };
    server_.arm(refuse);
    EXPECT_EQ(plc->recv("Acq"), TRANSFER_FAILED);
    EXPECT_TRUE(plc->isConnected(false));
    // The server's code and its name, not the words of a broken reply.
    EXPECT_EQ(plc->getConnection()->getFailureReason(), "Modbus exception 2 (illegal data address)");
    server_.arm(refuse);
    try {
        plc->getDevice("dev1")->recvOrRaise("Acq");
        ADD_FAILURE() << "the refusal was not raised";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), TRANSFER_FAILED);
        const std::string message = ex.getMessage();
        EXPECT_NE(message.find("(Modbus exception 2 (illegal data address))"), std::string::npos)
            << message;
    }
    answerAgain();
    EXPECT_EQ(plc->recv("Acq"), 0);
    EXPECT_EQ(server_.connections(), connections);
}

// A server that answers every request just within the reply time-out cannot stretch a
// transfer of several requests beyond the design's transfer time-out.
TEST_F(SilentModbusTest, AWholeTransferHasOneDeadline) {
    PLC* plc = controller(HOSTILE_PLC, "fault_mb.vexlorparam", "FaultClass");
    ClusterConfig config;
    config.setReplyTimeout(replySeconds);
    config.setTransferTimeout(1.0);
    plc->getCluster()->setConfiguration(config);
    plc->connect(NO_SYNCHRO, true, false);
    ASSERT_TRUE(plc->isConnected(false));
    // Each reply 0.3 s late: the six requests of the 1,200 bytes would take 1.8 s.
    slow_ = [this](int fd, const HostileRequest& request) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server_.arm(slow_);
        return HostileServer::sendAll(fd, HostileServer::saneReply(request));
    };
    server_.arm(slow_);
    EXPECT_EQ(plc->recv("Acq"), TRANSFER_FAILED);
    EXPECT_EQ(plc->getConnection()->getFailureReason(),
              "no reply within the transfer's deadline of 1.0 s");
    answerAgain();
}

TEST_F(SilentModbusTest, InAGroupOnlyTheFirstCallWaitsForIt) {
    VexlorSim::PlcSimulator s7(dataFile("fault_s7.vexlorparam"), "127.0.0.11");
    VexlorSim::PlcSimulator mb(dataFile("fault_mb.vexlorparam"), "127.0.0.20");
    s7.start();
    mb.start();
    PLC* liveS7 = connected("plc-s7-1", "fault_s7.vexlorparam");
    PLC* liveMb = connected("plc-mb-1", "fault_mb.vexlorparam");
    PLC* silent = connected(HOSTILE_PLC, "fault_mb.vexlorparam");
    Cluster* group = liveS7->getCluster();
    const auto fill = [&](uint8_t s7Byte, uint8_t mbByte) {
        s7.poke(FAULT_S7_ACQ_AREA, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, s7Byte));
        mb.poke(FAULT_MB_ACQ_AREA, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, mbByte));
    };
    const std::vector<RegisterState> silentBefore = registersOf(silent);

    server_.arm(silence_);
    uint8_t byte = 0x10;
    std::vector<RegisterState> live[2] = {registersOf(liveS7), registersOf(liveMb)};
    const int32_t results[] = {TRANSFER_FAILED, COMM_NOT_CONNECTED_YET, COMM_NOT_CONNECTED_YET,
                               COMM_NOT_CONNECTED_YET};
    for (const int32_t expected : results) {
        SCOPED_TRACE("call for " + std::to_string(byte));
        fill(byte, static_cast<uint8_t>(byte + 1));
        EXPECT_EQ(group->recv("Acq"), expected);
        expectReceived(registersOf(liveS7), byte, live[0]);
        expectReceived(registersOf(liveMb), static_cast<uint8_t>(byte + 1), live[1]);
        EXPECT_EQ(registersOf(silent), silentBefore);
        EXPECT_FALSE(silent->isConnected(false));
        live[0] = registersOf(liveS7);
        live[1] = registersOf(liveMb);
        byte = static_cast<uint8_t>(byte + 0x10);
    }
    EXPECT_EQ(silent->recv("Acq"), COMM_NOT_CONNECTED_YET);
    Service::deleteInstance();  // its controllers before the simulators
}

}  // namespace
