// The library's S7 engine as a controller's connection, against the peer of this folder:
// the design's settings reach the wire, a malformed or late reply closes the link and
// says why, the reconnection schedule opens it again, and diagnostics from an SZL too
// short for its fields raise and leave the record as it was.
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/S7Connection.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <vector>

#include "ConnectionTestSupport.h"
#include "HostileS7Server.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

// The tests hand the controller only this name, never the address below, so a link opens only if
// the name leads to the address the peer listens on.
constexpr const char* PEER = "plc-hostile";
constexpr const char* PEER_IP = "127.0.0.30";

class S7LinkTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the peer
        // would still be started for a skipped test.
        if (IsSkipped()) return;
        ASSERT_TRUE(server_.start(PEER_IP));
    }

    // A controller of a design with these settings, on the library's engine.
    PLC* controllerWith(const ClusterConfig& config) {
        // The configuration goes to the cluster before the controller is asked for, so each test
        // sets every value it needs before calling this.
        Cluster* cluster = Service::getInstance(0, nullptr)->getCluster("LinkClass", "1");
        cluster->setConfiguration(config);
        return cluster->getPLC(PEER, dataFile("conn_s7_header.vexlorparam"));
    }

    // The message of what `transfer` raised.
    template <typename Transfer>
    std::string raisedBy(Transfer&& transfer) {
        // A wrong code is a non-fatal failure, so the caller still gets the message to compare.
        // When nothing is raised the test fails through ADD_FAILURE, since a fatal assertion
        // cannot be used in a function that returns a value.
        try {
            transfer();
        } catch (const VexlorException& e) {
            EXPECT_EQ(e.getCode(), UNEXPECTED_ERROR);
            return e.getMessage();
        }
        ADD_FAILURE() << "nothing was raised";
        return std::string();
    }

    // GoogleTest builds a new fixture for each test, so armed replies, offers and connection
    // counts do not carry over.
    HostileS7Server server_;
};

TEST_F(S7LinkTest, TheDesignsSettingsReachTheController) {
    server_.setOffer({960, 3, false, true});
    ClusterConfig config;
    config.setS7Rack(1);
    config.setS7Slot(3);
    config.setS7PduSize(480);
    PLC* plc = controllerWith(config);
    auto* conn = dynamic_cast<S7Connection*>(plc->getConnection());
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->enable(plc, true)) << conn->getFailureReason();
    // The rack sits above the five slot bits: 0x0100 | 1 << 5 | 3 is 0x0123 for rack 1, slot 3.
    EXPECT_EQ(server_.remoteTsap(), 0x0100 | 1 << 5 | 3);
    EXPECT_EQ(server_.pduAsked(), 480);
    // The peer offers 960 bytes, yet the link must settle on the 480 the design asks for.
    EXPECT_EQ(conn->getPduSize(), 480);
    EXPECT_EQ(conn->getParallelJobs(), 3);

    std::vector<uint8_t> buffer(2000);
    ASSERT_EQ(conn->readData(plc, HostileS7Server::dataBlock, 5, buffer.size(), buffer.data()), 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], HostileS7Server::pattern(5 + i)) << i;
    EXPECT_LE(server_.longestRequest(), 480u);
}

TEST_F(S7LinkTest, MalformedReplyClosesTheLinkUntilTheNextAttempt) {
    PLC* plc = controllerWith(ClusterConfig());
    Connection* conn = plc->getConnection();
    ASSERT_TRUE(conn->enable(plc, true));
    server_.arm(S7Request::Read, [](int fd, const S7Request& request, HostileS7Server& s) {
        Frame reply = s.saneReply(request);
        // Seven ISO bytes come first, then byte 5 of the S7 header, the low half of the reference.
        // Flipping one bit always gives a different number, and this short read has no second job
        // it could match.
        reply[7 + 5] ^= 0x01;  // another reference
        return HostileS7Server::sendAll(fd, reply);
    });
    std::vector<uint8_t> buffer(64, 0xEE);
    const std::string message =
        raisedBy([&] { conn->readData(plc, HostileS7Server::dataBlock, 0, 64, buffer.data()); });
    EXPECT_TRUE(contains(message, " S7 Error: reply to no request in flight (DB 1)")) << message;
    EXPECT_EQ(conn->getFailureReason(), "reply to no request in flight (DB 1)");
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    EXPECT_FALSE(conn->isConnected());

    // Less than 2 s after the last opening: no attempt, nothing moves.
    const int connections = server_.connections();
    // This call must not raise, since an exception would fail the test. The unchanged connection
    // count and buffer show that it did nothing.
    conn->readData(plc, HostileS7Server::dataBlock, 0, 64, buffer.data());
    EXPECT_EQ(server_.connections(), connections);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    // Moving the test clock passes the 2 s wait without sleeping. The read then reopens the link
    // by itself, with no call to enable.
    TsCounter::advanceTestClock(2 * SECOND);
    ASSERT_EQ(conn->readData(plc, HostileS7Server::dataBlock, 0, 64, buffer.data()), 0);
    EXPECT_TRUE(conn->isConnected());
    EXPECT_EQ(buffer[1], HostileS7Server::pattern(1));
}

TEST_F(S7LinkTest, LateReplyFailsAfterTheDesignsReplyTimeout) {
    ClusterConfig config;
    config.setReplyTimeout(0.4);
    PLC* plc = controllerWith(config);
    Connection* conn = plc->getConnection();
    ASSERT_TRUE(conn->enable(plc, true));
    // Returning true without sending keeps the socket open, so the write ends by its time-out and
    // not by a lost link.
    server_.arm(S7Request::Write, [](int, const S7Request&, HostileS7Server&) { return true; });
    std::vector<uint8_t> bytes(10, 1);
    const Stopwatch watch;
    const std::string message =
        raisedBy([&] { conn->writeData(plc, HostileS7Server::dataBlock, 0, 10, bytes.data()); });
    // The lower bound shows that the 0.4 s were really waited for, with a small tolerance; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(watch.seconds(), 0.35);
    EXPECT_LT(watch.seconds(), 1.5);
    EXPECT_TRUE(contains(message, "no reply within 0.4 s, 0 of 10 bytes written (DB 1)"))
        << message;
    EXPECT_FALSE(conn->isConnected());
}

TEST_F(S7LinkTest, SzlTooShortForItsFieldsRaisesAndLeavesTheRecord) {
    PLC* plc = controllerWith(ClusterConfig());
    Connection* conn = plc->getConnection();
    ASSERT_TRUE(conn->enable(plc, true));
    // An SZL of only its id and index: no header, no record.
    server_.arm(S7Request::SzlFirst, [](int fd, const S7Request& request, HostileS7Server&) {
        // The last four bytes declare 12 parameter bytes and 8 data bytes, which must match the
        // two inserts below.
        Frame pdu = {0x32, 0x07, 0, 0, 0, 0, 0, 12, 0, 8};
        // The reply must carry the request's own reference, high byte first, or it would fail as a
        // reply to no request in flight before its content is looked at.
        pdu[4] = static_cast<uint8_t>(request.reference >> 8);
        pdu[5] = static_cast<uint8_t>(request.reference);
        pdu.insert(pdu.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x01, 0, 0, 0, 0});
        // The item's length of 4 covers just the id 0x0011 and index 0, so no SZL content is left.
        pdu.insert(pdu.end(), {0xFF, 0x09, 0x00, 0x04, 0x00, 0x11, 0x00, 0x00});
        return HostileS7Server::sendAll(fd, HostileS7Server::iso(pdu));
    });
    UnitCodeType code{"before", "0.0.0"};
    const std::string message = raisedBy([&] { conn->readUnitCode(plc, code); });
    EXPECT_TRUE(contains(message, "SZL too short (SZL 0x0011)")) << message;
    EXPECT_EQ(code.code, "before");
    EXPECT_EQ(code.version, "0.0.0");
    // The reply was well formed and only its content too short, so the link stays open and the
    // next read uses it without reconnecting.
    EXPECT_TRUE(conn->isConnected());

    ASSERT_EQ(conn->readUnitCode(plc, code), 0);
    EXPECT_EQ(code.code, "6ES7 TEST-0AB0-0XY0 ");
    EXPECT_EQ(code.version, "1.2.3");
}

}  // namespace

namespace {

// Snap7's client, guarded from outside: a PDU it would overrun refuses the link, and a
// reply longer than asked stays in the bounce buffer.
TEST_F(S7LinkTest, Snap7EngineRefusesABadPduAndKeepsLongRepliesFromTheCaller) {
    ClusterConfig config;
    config.setS7Engine(S7Engine::Snap7);
    PLC* plc = controllerWith(config);
    Connection* conn = plc->getConnection();
    // A read reply spends 12 bytes on the header, 2 on parameters and 4 on the item header, so a
    // PDU of 18 leaves no room for data.
    server_.setOffer({18, 1, false});
    EXPECT_FALSE(conn->enable(plc, true));
    EXPECT_EQ(conn->getFailureReason(), "negotiated PDU of 18 bytes refused");

    server_.setOffer({240, 1, false});
    // The refused opening counts as an attempt, so the clock moves on before the next one.
    TsCounter::advanceTestClock(2 * SECOND);
    ASSERT_TRUE(conn->doOpen(plc)) << conn->getFailureReason();
    constexpr size_t asked = 100;
    constexpr size_t lied = 1000;
    server_.arm(S7Request::Read, [](int fd, const S7Request& request, HostileS7Server& s) {
        Frame reply = s.saneReply(request);
        // The frame grows from 125 to 1025 bytes: 7 ISO, 18 S7 overhead and 1000 of data.
        reply.resize(reply.size() - asked + lied, 0xEE);
        // Every length field is rewritten to agree with the longer frame, so the only thing wrong
        // is that it exceeds what was asked and negotiated. The data length is 1004, item header
        // included.
        const size_t dataLength = 4 + lied;
        reply[2] = static_cast<uint8_t>(reply.size() >> 8);
        reply[3] = static_cast<uint8_t>(reply.size());
        reply[7 + 8] = static_cast<uint8_t>(dataLength >> 8);
        reply[7 + 9] = static_cast<uint8_t>(dataLength);
        // The item gives its length in bits: 1000 bytes are 8000, sent as 0x1F 0x40.
        reply[7 + 12 + 2 + 2] = static_cast<uint8_t>((lied * 8) >> 8);
        reply[7 + 12 + 2 + 3] = static_cast<uint8_t>(lied * 8);
        return HostileS7Server::sendAll(fd, reply);
    });
    std::vector<uint8_t> buffer(asked + 64, 0xA5);
    // The result is left open here; what counts is that the 64 bytes after the 100 asked for keep
    // their fill.
    conn->readData(plc, HostileS7Server::dataBlock, 0, asked, buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + asked, buffer.end()),
              std::vector<uint8_t>(64, 0xA5));
}

}  // namespace
