// The client layer against replies a real server never sends: each is refused within the
// reply deadline, and the channel's next request reconnects and succeeds.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "HostileChannel.h"
#include "HostileServer.h"
#include "ModbusChannel.h"
#include "ModbusTestSupport.h"

using namespace Vexlor::Protocol;
using namespace vexlor_test;

namespace {

// Starts above register 0, so a reply that ignored the requested address would show other values
// in expectRegisterPattern.
constexpr int START = 10;
constexpr int BYTES = 200;  // 100 registers, one request

// One row of the table that drives HostileReply: what is sent, what the server does with it, and
// the result and time the client call must show. The last field has a default, so only rows that
// keep the connection after a failure name it.
struct HostileCase {
    const char* name;
    bool write;  // the request is a write of BYTES, else a read
    Behaviour behaviour;
    // The transfer must return 0 when this is set and -6 when it is not.
    bool accepted;
    double minSeconds;
    double maxSeconds;
    // A failure in a frame of the server's own (an exception reply) leaves the stream in
    // step: the connection is kept.
    bool keepsConnection = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure; without it the parameter would appear as a dump of its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

using Frame = std::vector<uint8_t>;

// Writes the length field of the Modbus/TCP header, high byte first; 263 becomes 1 and 7. The
// field counts the bytes from the unit identifier at index 6 on, so a sane read reply of 200 data
// bytes carries 3 + 200 = 203. The frame itself keeps its size, which lets a case make the two
// disagree.
void setLength(Frame& frame, int length) {
    frame[4] = static_cast<uint8_t>(length >> 8);
    frame[5] = static_cast<uint8_t>(length & 0xFF);
}

// The sane reply, changed before it is sent in one piece.
Behaviour changed(std::function<void(Frame&)> change) {
    // The change is captured by value because the behaviour runs on a server thread long after
    // this function has returned.
    return [change](int fd, const HostileRequest& request) {
        Frame frame = HostileServer::saneReply(request);
        change(frame);
        return HostileServer::sendAll(fd, frame);
    };
}

// A register count of `count` bytes in a frame that agrees with it.
Behaviour byteCount(int count) {
    // All three places that tell the size are kept in agreement, so only the difference from the
    // 200 bytes asked for can give the reply away. With 198 the frame shrinks to 207 bytes and its
    // length field says 201; with 250 it grows to 259 bytes, the added ones filled with 0xAB.
    return changed([count](Frame& frame) {
        frame.resize(9 + static_cast<size_t>(count), 0xAB);
        frame[8] = static_cast<uint8_t>(count);
        setLength(frame, 3 + count);
    });
}

// The function byte goes out as given, so the caller sets the exception bit itself: 0x83 answers
// read function 3, 0x90 answers write function 16.
Behaviour exception(uint8_t function) {
    return [function](int fd, const HostileRequest& request) {
        // The request's transaction id is echoed and the length of 3 covers exactly unit, function
        // and exception code. The frame is therefore complete and the next reply starts where the
        // client expects it.
        Frame frame = {static_cast<uint8_t>(request.transactionId >> 8),
                       static_cast<uint8_t>(request.transactionId & 0xFF),
                       0,
                       0,
                       0,
                       3,
                       1,
                       function,
                       2};
        return HostileServer::sendAll(fd, frame);
    };
}

// Half of the sane reply, then the end of the connection: FIN, or RST with `reset`.
Behaviour cutOff(bool reset) {
    return [reset](int fd, const HostileRequest& request) {
        Frame frame = HostileServer::saneReply(request);
        // A read reply of 209 bytes is cut to 104: the header has arrived whole, the data it
        // announces has not.
        frame.resize(frame.size() / 2);
        HostileServer::sendAll(fd, frame);
        if (reset) {
            // With lingering on and a time of zero, closing the socket drops what is unsent and
            // sends an RST in place of the FIN.
            const struct linger abort = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            shutdown(fd, SHUT_WR);
        }
        // Ends the connection on the server's side; in the reset case it is this close that sends
        // the RST.
        return false;
    };
}

// The reply byte by byte, `pauseMs` apart (0: at full speed, each in a segment of its own).
Behaviour bytewise(int pauseMs) {
    return [pauseMs](int fd, const HostileRequest& request) {
        for (uint8_t byte : HostileServer::saneReply(request)) {
            if (!HostileServer::sendAll(fd, {byte})) return false;
            // The wait is both the pause and the way out once the client gives up. At 1500 ms the
            // bytes leave at about 0, 1.5 and 3 s, so a deadline restarted by every byte would
            // never pass, while one for the whole reply passes at 2 s.
            if (pauseMs > 0 && HostileServer::waitForClose(fd, pauseMs)) return false;
        }
        return true;
    };
}

Behaviour headerThenSilence() {
    return [](int fd, const HostileRequest& request) {
        Frame frame = HostileServer::saneReply(request);
        // Six bytes end with the length field: the client knows how much is to come and has to
        // wait for it.
        frame.resize(6);
        HostileServer::sendAll(fd, frame);
        // Five seconds outlast DEADLINE_MAX, so it is the client's deadline that ends the
        // exchange, and its close ends this wait early.
        HostileServer::waitForClose(fd, 5000);
        return false;
    };
}

// Keeps the connection open without a byte, so the client sees neither data nor an end of stream
// and can only time out.
Behaviour neverAnswer() {
    return [](int fd, const HostileRequest&) {
        HostileServer::waitForClose(fd, 5000);
        return false;
    };
}

// Failures show at once, or at the 2 s deadline of the whole reply, never later.
constexpr double AT_ONCE = 1.0;
// The lower bound sits a little under the 2 s deadline to allow for timer tolerance; it still
// proves that the client waited and did not fail for another reason.
constexpr double DEADLINE_MIN = 1.8;
constexpr double DEADLINE_MAX = 3.0;

// The lambdas change bytes by their place in the reply: 0-1 transaction id, 2-3 protocol id, 4-5
// length, 6 unit, 7 function. Byte 8 is the byte count in a read reply; a write reply has the
// address in 8-9 and the quantity in 10-11. Flipping the low bit of byte 9 thus echoes address 11
// for 10, and of byte 11 quantity 101 for 100.
std::vector<HostileCase> hostileCases() {
    return {
        {"WrongTransactionId", false, changed([](Frame& f) { f[1] ^= 1; }), false, 0, AT_ONCE},
        {"ProtocolId1", false, changed([](Frame& f) { f[3] = 1; }), false, 0, AT_ONCE},
        {"ProtocolId0x0100", false, changed([](Frame& f) { f[2] = 1; }), false, 0, AT_ONCE},
        {"ProtocolId0xFFFF", false, changed([](Frame& f) { f[2] = f[3] = 0xFF; }), false, 0,
         AT_ONCE},
        {"Length263", false, changed([](Frame& f) { setLength(f, 263); }), false, 0, AT_ONCE},
        {"Length0xFFFF", false, changed([](Frame& f) { setLength(f, 0xFFFF); }), false, 0, AT_ONCE},
        {"LengthShorterThanData", false, changed([](Frame& f) { setLength(f, 3 + 180); }), false, 0,
         AT_ONCE},
        {"LengthZero", false, changed([](Frame& f) { setLength(f, 0); }), false, 0, AT_ONCE},
        {"ByteCount198", false, byteCount(198), false, 0, AT_ONCE},
        {"ByteCount250", false, byteCount(250), false, 0, AT_ONCE},
        {"OddByteCount", false, byteCount(199), false, 0, AT_ONCE},
        {"FunctionCode4", false, changed([](Frame& f) { f[7] = 4; }), false, 0, AT_ONCE},
        {"Exception0x83", false, exception(0x83), false, 0, AT_ONCE, true},
        {"OtherUnitId", false, changed([](Frame& f) { f[6] = 2; }), false, 0, AT_ONCE},
        {"TrailingBytes", false, changed([](Frame& f) {
             // The length field stays at 203, so the three bytes lie behind a frame that is
             // correct in itself.
             f.insert(f.end(), {0, 0, 0});
         }),
         false, 0, AT_ONCE},
        {"HeaderThenSilence", false, headerThenSilence(), false, DEADLINE_MIN, DEADLINE_MAX},
        {"OneByteEvery1500ms", false, bytewise(1500), false, DEADLINE_MIN, DEADLINE_MAX},
        {"OneByteSegmentsAtFullSpeed", false, bytewise(0), true, 0, AT_ONCE},
        {"FinInTheMiddle", false, cutOff(false), false, 0, AT_ONCE},
        {"RstInTheMiddle", false, cutOff(true), false, 0, AT_ONCE},
        {"NeverAnswers", false, neverAnswer(), false, DEADLINE_MIN, DEADLINE_MAX},
        {"WriteOtherAddressEcho", true, changed([](Frame& f) { f[9] ^= 1; }), false, 0, AT_ONCE},
        {"WriteOtherQuantityEcho", true, changed([](Frame& f) { f[11] ^= 1; }), false, 0, AT_ONCE},
        {"WriteException0x90", true, exception(0x90), false, 0, AT_ONCE, true},
        {"WriteFunctionCode3", true, changed([](Frame& f) { f[7] = 3; }), false, 0, AT_ONCE},
        {"WriteWrongTransactionId", true, changed([](Frame& f) { f[0] ^= 0x80; }), false, 0,
         AT_ONCE},
        {"WriteLongerReply", true, changed([](Frame& f) {
             f.insert(f.end(), {0, 0});
             // The length grows from 6 to 8 with the two added bytes, so the header agrees with
             // the frame and only the fixed size of a write reply is broken.
             setLength(f, 8);
         }),
         false, 0, AT_ONCE},
        {"WriteNeverAnswered", true, neverAnswer(), false, DEADLINE_MIN, DEADLINE_MAX},
    };
}

class HostileReply : public HostileChannel, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReply, IsHandledAndTheChannelRecovers) {
    const HostileCase& c = GetParam();
    // Taken after SetUp has opened the channel, so the difference at the end counts only
    // reconnections.
    const int connections = server_.connections();
    // Holds for one request only; the read that checks the recovery below gets a sane reply again.
    server_.arm(c.behaviour);
    // Four bytes more than the transfer covers, as a guard: the check below finds any write past
    // the end of the caller's buffer.
    std::vector<uint8_t> buffer(BYTES + 4, 0xEE);

    Stopwatch watch;
    const int result = c.write ? IeMBwriteData(cid_, START, BYTES, buffer.data())
                               : IeMBreadData(cid_, START, BYTES, buffer.data());
    const double elapsed = watch.seconds();

    EXPECT_EQ(result, c.accepted ? 0 : -6);
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LE(elapsed, c.maxSeconds);
    for (size_t i = BYTES; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
    if (c.accepted && !c.write) expectRegisterPattern(buffer, START, BYTES);

    // Next request: a new connection after a failure that closed it, the same one otherwise.
    const bool kept = c.accepted || c.keepsConnection;
    EXPECT_EQ(IeMdbIsLinkOpen(cid_), kept);
    std::vector<uint8_t> again(BYTES);
    // Nothing reopens the channel by hand: after a closing failure this read has to connect by
    // itself.
    ASSERT_EQ(IeMBreadData(cid_, START, BYTES, again.data()), 0);
    expectRegisterPattern(again, START, BYTES);
    EXPECT_EQ(server_.connections(), connections + (kept ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReply, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

// A failed transfer leaves the system's reason in errno, the words of the connection's
// failure reason: none for a reply that breaks the rules or a peer that closed.
TEST_F(HostileChannel, FailedTransferLeavesTheSystemsReasonInErrno) {
    const struct {
        const char* name;
        Behaviour behaviour;
        int sysError;
    } cases[] = {
        {"ProtocolId1", changed([](Frame& f) { f[3] = 1; }), 0},
        {"WrongTransactionId", changed([](Frame& f) { f[1] ^= 1; }), 0},
        {"OtherUnitId", changed([](Frame& f) { f[6] = 2; }), 0},
        {"FinInTheMiddle", cutOff(false), 0},
        {"RstInTheMiddle", cutOff(true), ECONNRESET},
        {"NeverAnswers", neverAnswer(), ETIMEDOUT},
    };
    // A short time-out of 300 ms for this call, so the silent case need not take the usual 2 s.
    const struct timespec replyTimeout = {0, 300000000};
    uint8_t buffer[4];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.arm(c.behaviour);
        // A value that no row expects, so the rows with 0 prove that the transfer clears errno and
        // does not merely leave it alone.
        errno = EINVAL;
        EXPECT_EQ(IeMBreadData(cid_, 0, sizeof buffer, buffer, &replyTimeout),
                  IE_COMMUNICATION_BROKEN);
        EXPECT_EQ(errno, c.sysError);
    }
    // The silent case has closed the channel's connection, so the next read must connect anew, and
    // with the listener gone the system refuses it.
    server_.stop();
    errno = EINVAL;
    EXPECT_EQ(IeMBreadData(cid_, 0, sizeof buffer, buffer), IE_COMMUNICATION_BROKEN);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(ModbusHostileServer, OpeningFailsWhenTheTestReadIsNeverAnswered) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    IeInit();
    HostileServer server;
    ASSERT_TRUE(server.start(HOSTILE_PLC_IP));
    // Armed before the opening, because the test read is the first request the server gets.
    server.arm(neverAnswer());
    Stopwatch watch;
    EXPECT_EQ(openModbusChannel(HOSTILE_PLC), -3);
    EXPECT_GE(watch.seconds(), DEADLINE_MIN);
    EXPECT_LE(watch.seconds(), DEADLINE_MAX);
}

TEST(ModbusRefusedConnection, FailsAtOnceAndTheChannelConnectsLater) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    IeInit();
    Stopwatch watch;
    EXPECT_EQ(openModbusChannel(REFUSING_PLC), -3);
    // Gives a channel although nobody listens yet; the connection is tried by the transfer that
    // follows, which is where the refusal shows.
    const int cid = modbus_connect(REFUSING_PLC_IP, 502);
    ASSERT_GE(cid, 0);
    uint8_t buffer[2];
    EXPECT_EQ(IeMBreadData(cid, 0, 2, buffer), -6);
    EXPECT_LT(watch.seconds(), AT_ONCE);

    HostileServer server;
    ASSERT_TRUE(server.start(REFUSING_PLC_IP));
    // The same channel serves as soon as a server listens, without being closed or opened again.
    EXPECT_EQ(IeMBreadData(cid, 0, 2, buffer), 0);
    EXPECT_EQ(registerFromImage(buffer, 2), HostileServer::registerPattern(0));
    EXPECT_EQ(IeMdbClose(cid), 0);
}

// A send after the peer has closed and reset the connection fails with EPIPE, which by
// default would come with a SIGPIPE that ends the process.
TEST(ModbusClosedConnection, SendingToItDoesNotEndTheProcess) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    IeInit();
    // Were the signal ignored in this process, the test would pass even if a send raised it.
    std::signal(SIGPIPE, SIG_DFL);
    HostileServer server;
    ASSERT_TRUE(server.start(HOSTILE_PLC_IP));
    // Spent on the test read of the opening, which therefore succeeds just before the connection
    // goes away.
    server.arm([](int fd, const HostileRequest& request) {
        HostileServer::sendAll(fd, HostileServer::saneReply(request));
        return false;  // then close
    });
    const int cid = openModbusChannel(HOSTILE_PLC);
    ASSERT_GE(cid, 0);
    // Waits up to 200 times 10 ms, 2 s in all, for the server's thread to close its end.
    for (int i = 0; i < 200 && server.closedConnections() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server.closedConnections(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const uint8_t request[6] = {1, 3, 0, 0, 0, 1};
    // The client's end has seen only a FIN, which does not forbid sending, so the first send
    // succeeds. The RST it provokes needs a moment to come back, hence the sleep before the second
    // send.
    EXPECT_EQ(modbus_context(cid)->send(request, sizeof request, 1), 6);  // answered by a reset
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(modbus_context(cid)->send(request, sizeof request, 2), -1);

    uint8_t buffer[2];
    EXPECT_EQ(IeMBreadData(cid, 0, 2, buffer), 0);
    EXPECT_EQ(IeMdbClose(cid), 0);
}

}  // namespace
