// A controller that dies, falls silent, answers late, resets or refuses, for S7 and
// Modbus alike: the transfer fails in time, without spinning, the registers keep their
// last good values and time stamps, and the next transfer after the controller is back
// succeeds on the schedule of the reconnection delays (moved by the test clock).
#include <HostileServer.h>
#include <PlcSimulator.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <chrono>
#include <memory>

#include "FaultRelay.h"
#include "FaultTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;
using std::chrono::milliseconds;

namespace {

struct Target {
    const char* name;
    const char* file;
    const char* host;  // served by the simulator on address
    const char* address;
    const char* relayHost;  // served by a relay to the simulator
    const char* relayAddress;
    int port;
    uint64_t acqArea;  // where block Acq lies in the simulator's memory
    // S7: the first reply of a read of Acq at PDU 960 (ISO and S7 headers, 942 bytes);
    // its second job is in flight with it. Modbus: 0, the first reply whatever its size.
    size_t firstReplyBytes;
};

const Target targets[] = {
    {"S7", "fault_s7.vexlorparam", "plc-s7-1", "127.0.0.11", "plc-s7-2", "127.0.0.12", 102, 10,
     967},
    {"Modbus", "fault_mb.vexlorparam", "plc-mb-1", "127.0.0.20", "plc-mb-2", "127.0.0.21", 502,
     1000, 0},
};

std::ostream& operator<<(std::ostream& out, const Target& target) { return out << target.name; }

class LinkFaultTest : public ControllerTest, public testing::WithParamInterface<Target> {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        sim_ = std::make_unique<VexlorSim::PlcSimulator>(dataFile(GetParam().file),
                                                         GetParam().address);
    }

    // Service first: its controllers must be gone before the simulator.
    void TearDown() override {
        ControllerTest::TearDown();
        sim_.reset();
    }

    void fill(uint8_t byte) {
        sim_->poke(GetParam().acqArea, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, byte));
    }

    void connect(const char* host) {
        plc_ = controller(host, GetParam().file, "FaultClass");
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
    }

    std::vector<RegisterState> receive(uint8_t byte) {
        fill(byte);
        EXPECT_EQ(plc_->recv("Acq"), 0);
        return registersOf(plc_);
    }

    // The failed transfer came back in time, spun nothing and imported nothing.
    void expectFailedWithin(double limit, const std::vector<RegisterState>& good) {
        const WaitMeter meter;
        EXPECT_EQ(plc_->recv("Acq"), TRANSFER_FAILED);
        meter.expectBoundedIdleWait(limit);
        EXPECT_EQ(registersOf(plc_), good);
    }

    // The controller is back with `byte` everywhere. The broken link was closed and opens
    // again on the reconnection schedule.
    void expectRecovery(const std::vector<RegisterState>& good, uint8_t byte) {
        fill(byte);
        EXPECT_FALSE(plc_->isConnected(false));
        // Less than 2 s since the last opening: no attempt yet, nothing moves.
        EXPECT_EQ(plc_->recv("Acq"), COMM_NOT_CONNECTED_YET);
        EXPECT_FALSE(plc_->isConnected(false));
        EXPECT_EQ(registersOf(plc_), good);
        TsCounter::advanceTestClock(2 * SECOND);
        EXPECT_EQ(plc_->recv("Acq"), 0);
        EXPECT_TRUE(plc_->isConnected(false));
        expectReceived(registersOf(plc_), byte, good);
    }

    std::unique_ptr<VexlorSim::PlcSimulator> sim_;
    PLC* plc_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Protocols, LinkFaultTest, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

// The link counts its requests and their round trips, measured against a controller
// that holds every reply back: each round trip at least that long, each in its bucket.
// Snap7's engine measures nothing.
TEST_P(LinkFaultTest, TheLinkMeasuresItsRoundTrips) {
    sim_->start();
    sim_->setReplyDelay(milliseconds(30));
    connect(GetParam().host);
    const LinkStats before = plc_->getLinkStats();
    receive(0x11);
    const LinkStats after = plc_->getLinkStats();
    if (GetParam().port == 102 && vexlor_test::onSnap7Engine()) {
        EXPECT_EQ(after.requests, 0u);
        return;
    }
    EXPECT_GE(before.requests, 1u);  // the opening's
    EXPECT_GT(after.requests, before.requests);
    EXPECT_GT(after.roundTrips, before.roundTrips);
    EXPECT_LE(after.roundTrips, after.requests);
    EXPECT_GE(after.lastRoundTrip, 0.029);
    EXPECT_LT(after.lastRoundTrip, 1.0);
    uint64_t counted = 0;
    for (const uint64_t bucket : after.buckets) counted += bucket;
    EXPECT_EQ(counted, after.roundTrips);
    // 25 to 50 ms: the bucket of 0.05 s.
    EXPECT_GT(after.buckets[6], before.buckets[6]);
    EXPECT_GE(after.roundTripSeconds, 0.029 * static_cast<double>(after.roundTrips - before.roundTrips));
}

TEST_P(LinkFaultTest, ControllerKilledWhileIdle) {
    sim_->start();
    connect(GetParam().host);
    const std::vector<RegisterState> good = receive(0x11);

    sim_->stop();
    fill(0x22);
    expectFailedWithin(1.0, good);

    sim_->start();
    expectRecovery(good, 0x33);
}

// The relay plays the controller's end: it lets one reply through, then closes every
// connection and refuses new ones. 1,200 bytes take three S7 PDUs or six Modbus
// requests: the first reply has brought 0x22 into the buffer over the registers of dev1.
TEST_P(LinkFaultTest, ControllerKilledBetweenTwoChunks) {
    sim_->start();
    FaultRelay relay;
    ASSERT_TRUE(relay.start(GetParam().relayAddress, GetParam().address, GetParam().port));
    connect(GetParam().relayHost);
    const std::vector<RegisterState> good = receive(0x11);

    fill(0x22);
    if (GetParam().firstReplyBytes > 0)
        relay.dropAfterBytes(GetParam().firstReplyBytes);
    else
        relay.dropAfterReplies(1);
    expectFailedWithin(1.0, good);

    relay.resume();
    expectRecovery(good, 0x33);
}

TEST_P(LinkFaultTest, ConnectionResetByThePeer) {
    sim_->start();
    FaultRelay relay;
    ASSERT_TRUE(relay.start(GetParam().relayAddress, GetParam().address, GetParam().port));
    connect(GetParam().relayHost);
    const std::vector<RegisterState> good = receive(0x11);

    fill(0x22);
    relay.resetAll();
    expectFailedWithin(1.0, good);
    expectRecovery(good, 0x33);
}

TEST_P(LinkFaultTest, ConnectionsRefusedThenAccepted) {
    Log::topics_ = COMM | ERROR;
    plc_ = controller(GetParam().host, GetParam().file, "FaultClass");
    const std::vector<RegisterState> never = registersOf(plc_);
    // Refused at once, then on the schedule: 2, 2 and 2 s later; the delay is 20 s then.
    std::string log = stderrOf([&] { notOpenedMessage(plc_); });
    for (int attempt = 2; attempt <= 4; ++attempt) {
        log += stderrOf([&] { EXPECT_EQ(plc_->recv("Acq"), COMM_NOT_CONNECTED_YET); });
        TsCounter::advanceTestClock(2 * SECOND);
        log += stderrOf([&] { EXPECT_EQ(plc_->recv("Acq"), COMM_NOT_CONNECTED_YET); });
    }
    EXPECT_EQ(occurrences(log, "has failed. Next attempt to reconnect in 2s"), 3);
    EXPECT_EQ(occurrences(log, "has failed. Next attempt to reconnect in 20s"), 1);
    // Four refusals for one reason: one record of it.
    EXPECT_EQ(occurrences(log, "could not be opened: "), 1) << log;
    EXPECT_FALSE(plc_->isConnected(false));
    EXPECT_EQ(registersOf(plc_), never);

    sim_->start();
    fill(0x44);
    TsCounter::advanceTestClock(19 * SECOND);
    log = stderrOf([&] { EXPECT_EQ(plc_->recv("Acq"), COMM_NOT_CONNECTED_YET); });
    EXPECT_FALSE(contains(log, "It's time to reconnect"));
    EXPECT_EQ(registersOf(plc_), never);

    TsCounter::advanceTestClock(1 * SECOND);
    log = stderrOf([&] { EXPECT_EQ(plc_->recv("Acq"), 0); });
    EXPECT_TRUE(contains(log, "Connection opened successfully"));
    expectReceived(registersOf(plc_), 0x44, never);
}

class S7FaultTest : public ControllerTest {};

// The design waits 2 s for a reply; the simulator holds it back for 3.5 s. The late reply
// must not be taken for the next request's: that one brings what the controller holds now.
TEST_F(S7FaultTest, ReplyLaterThanTheDeadlineFailsAndIsNeverTaken) {
    const Target& s7 = targets[0];
    VexlorSim::PlcSimulator sim(dataFile(s7.file), s7.address);
    const auto fill = [&](uint8_t byte) {
        sim.poke(s7.acqArea, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, byte));
    };
    sim.start();
    PLC* plc = controller(s7.host, s7.file, "FaultClass");
    plc->connect(NO_SYNCHRO, true, false);
    fill(0x11);
    ASSERT_EQ(plc->recv("Acq"), 0);
    const std::vector<RegisterState> good = registersOf(plc);

    fill(0x22);
    sim.setReplyDelay(milliseconds(3500));
    const WaitMeter meter;
    EXPECT_EQ(plc->recv("Acq"), TRANSFER_FAILED);
    EXPECT_GE(meter.seconds(), 1.9);
    meter.expectBoundedIdleWait(2.4);
    EXPECT_EQ(registersOf(plc), good);
    EXPECT_FALSE(plc->isConnected(false));

    // More than 2 s since the last opening: the link opens again at once.
    fill(0x33);
    sim.setReplyDelay(milliseconds(0));
    EXPECT_EQ(plc->recv("Acq"), 0);
    expectReceived(registersOf(plc), 0x33, good);
    Service::deleteInstance();
}

// The Modbus faults a real server never plays, from the hostile server of the Modbus
// layer's tests; its reads answer the registers' pattern.
class ModbusFaultTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(server_.start(HOSTILE_PLC_IP));
        plc_ = controller(HOSTILE_PLC, "fault_mb.vexlorparam", "FaultClass");
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
        ASSERT_EQ(plc_->recv("Acq"), 0);
        good_ = registersOf(plc_);
    }

    void TearDown() override {
        ControllerTest::TearDown();
        server_.stop();
    }

    // The next request gets a well-formed reply of `byte`s; the one after it, `then`.
    void armFirstChunk(uint8_t byte, Behaviour then) {
        server_.arm([this, byte, then](int fd, const HostileRequest& request) {
            std::vector<uint8_t> reply = HostileServer::saneReply(request);
            if (request.function == 3) std::fill(reply.begin() + 9, reply.end(), byte);
            server_.arm(then);
            return HostileServer::sendAll(fd, reply);
        });
    }

    // The transfer after a fault opens the link again, both its channels, and reads the
    // whole block.
    void expectRecovery() {
        const int connections = server_.connections();
        EXPECT_EQ(plc_->recv("Acq"), 0);
        EXPECT_EQ(server_.connections(), connections + 2);
        const std::vector<RegisterState> now = registersOf(plc_);
        ASSERT_EQ(now.size(), good_.size());
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].value, good_[i].value);
            EXPECT_TRUE(before(good_[i].stamp, now[i].stamp));
        }
    }

    HostileServer server_;
    PLC* plc_ = nullptr;
    std::vector<RegisterState> good_;
};

const Behaviour closeWithoutAnswer = [](int, const HostileRequest&) { return false; };

TEST_F(ModbusFaultTest, ServerGoneAfterTheFirstChunk) {
    armFirstChunk(0xAB, closeWithoutAnswer);
    const WaitMeter meter;
    EXPECT_EQ(plc_->recv("Acq"), TRANSFER_FAILED);
    meter.expectBoundedIdleWait(1.0);
    EXPECT_EQ(registersOf(plc_), good_);
    // Closed less than 2 s after its opening: the next attempt is 2 s later.
    EXPECT_EQ(plc_->recv("Acq"), COMM_NOT_CONNECTED_YET);
    TsCounter::advanceTestClock(2 * SECOND);
    expectRecovery();

    // A send of several requests fails the same way, and the one after the delay goes
    // through.
    armFirstChunk(0, closeWithoutAnswer);
    EXPECT_EQ(plc_->send("Cmd"), TRANSFER_FAILED);
    EXPECT_EQ(plc_->send("Cmd"), COMM_NOT_CONNECTED_YET);
    TsCounter::advanceTestClock(2 * SECOND);
    EXPECT_EQ(plc_->send("Cmd"), 0);
}

TEST_F(ModbusFaultTest, ServerThatAcceptsAndNeverAnswers) {
    // The request is read and left without reply; the link closes, and as it opened 2 s
    // before, the next transfer opens it again at once.
    server_.arm([](int, const HostileRequest&) { return true; });
    const WaitMeter meter;
    EXPECT_EQ(plc_->recv("Acq"), TRANSFER_FAILED);
    EXPECT_GE(meter.seconds(), 2.0);
    meter.expectBoundedIdleWait(2.5);
    EXPECT_EQ(registersOf(plc_), good_);
    expectRecovery();
}

class ModbusDeadlineTest : public ControllerTest {};

// The layer waits 2 s for each reply: one that takes 1.9 s is taken, one that takes
// 2.1 s is not.
TEST_F(ModbusDeadlineTest, RepliesJustInsideAndJustOutsideTheDeadline) {
    const Target& mb = targets[1];
    constexpr uint64_t statusArea = 5000;  // block Status: 8 bytes, one request
    VexlorSim::PlcSimulator sim(dataFile(mb.file), mb.address);
    sim.start();
    PLC* plc = controller(mb.host, mb.file, "FaultClass");
    plc->connect(NO_SYNCHRO, true, false);
    const auto fillStatus = [&](uint8_t byte) {
        sim.poke(statusArea, 0, std::vector<uint8_t>(8, byte));
    };
    fillStatus(0x11);
    ASSERT_EQ(plc->recv("Status"), 0);
    const std::vector<RegisterState> first = registersOf(plc, "Status");

    fillStatus(0x22);
    sim.setReplyDelay(milliseconds(1900));
    const WaitMeter inTime;
    EXPECT_EQ(plc->recv("Status"), 0);
    EXPECT_GE(inTime.seconds(), 1.9);
    inTime.expectBoundedIdleWait(2.1);
    const std::vector<RegisterState> second = registersOf(plc, "Status");
    expectReceived(second, 0x22, first);

    fillStatus(0x33);
    sim.setReplyDelay(milliseconds(2100));
    const WaitMeter late;
    EXPECT_EQ(plc->recv("Status"), TRANSFER_FAILED);
    EXPECT_GE(late.seconds(), 2.0);
    late.expectBoundedIdleWait(2.1);
    EXPECT_EQ(registersOf(plc, "Status"), second);

    sim.setReplyDelay(milliseconds(0));
    EXPECT_EQ(plc->recv("Status"), 0);
    expectReceived(registersOf(plc, "Status"), 0x33, second);
    Service::deleteInstance();
}

}  // namespace
