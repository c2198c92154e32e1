// The S7 client layer against a peer of ours: the PDU sizes and parallel jobs a
// controller may grant, and the replies a real controller never sends. Each bad reply
// fails within the reply deadline, writes nothing into the caller's buffer, and a
// transfer after it (on a new link where the old one was closed) succeeds.
#include <ModbusTestSupport.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <vexlor/protocol/s7/S7Client.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "HostileS7Server.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr const char* PEER_IP = "127.0.0.30";
// Seconds, used for both connecting and replies. The timing checks allow three times this, 0.9 s.
constexpr double REPLY_TIMEOUT = 0.3;
constexpr uint8_t GUARD = 0xA5;
constexpr size_t GUARD_BYTES = 64;
constexpr size_t SIZE = 100;  // one job
constexpr uint32_t START = 10;

// Rack and slot keep their defaults, which the refused-connection test expects to read back as
// rack 0, slot 2.
S7Settings settings() {
    S7Settings s;
    s.host = PEER_IP;
    s.connectTimeout = REPLY_TIMEOUT;
    s.replyTimeout = REPLY_TIMEOUT;
    return s;
}

// The caller's buffer with guard bytes on both sides.
class GuardedBuffer {
public:
    // The middle is filled with the guard value as well, which is what lets untouched() tell that
    // no reply byte was copied.
    explicit GuardedBuffer(size_t size) : bytes_(size + 2 * GUARD_BYTES, GUARD), size_(size) {}
    uint8_t* data() { return bytes_.data() + GUARD_BYTES; }
    bool guardsIntact() const {
        for (size_t i = 0; i < GUARD_BYTES; ++i)
            if (bytes_[i] != GUARD || bytes_[GUARD_BYTES + size_ + i] != GUARD) return false;
        return true;
    }
    // Looks at the whole buffer, the caller's part included, so it holds only before the first
    // successful read.
    bool untouched() const {
        for (uint8_t b : bytes_)
            if (b != GUARD) return false;
        return true;
    }
    // `start` is the offset in the data block that the first byte came from. The guards are
    // checked too, so one call covers both content and overrun.
    bool holdsPattern(size_t start) {
        for (size_t i = 0; i < size_; ++i)
            if (data()[i] != HostileS7Server::pattern(start + i)) return false;
        return guardsIntact();
    }

private:
    std::vector<uint8_t> bytes_;
    size_t size_;
};

// Each test gets its own server and client, so armed behaviours, offers and changed memory do not
// carry over. The client is declared last and so is destroyed before the server. A failed start is
// fatal in SetUp, and the test body then does not run.
class S7ClientTest : public testing::Test {
protected:
    void SetUp() override {
        VEXLOR_REQUIRE_TEST_NAMESPACE();
        ASSERT_TRUE(server_.start(PEER_IP));
    }

    HostileS7Server server_;
    S7Client client_;
};

struct OfferCase {
    uint16_t pdu;
    uint16_t jobs;
};

// googletest finds this by argument lookup and shows a failing case as 240/3 rather than as raw
// bytes.
void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.pdu << "/" << c.jobs; }

class S7OfferTest : public S7ClientTest, public testing::WithParamInterface<OfferCase> {};

// The replies come last first: each must find its own job by its reference.
TEST_P(S7OfferTest, TransfersSplitIntoJobsThatFitAndMatchTheirReplies) {
    const OfferCase& offer = GetParam();
    // The third field is `reverse`: the server gathers up to `jobs` requests and answers the last
    // one first.
    server_.setOffer({offer.pdu, offer.jobs, true});
    ASSERT_EQ(client_.connect(settings()), S7_OK) << client_.lastReason();
    EXPECT_EQ(client_.pduSize(), offer.pdu);
    // The client may use fewer jobs than granted, never more than its own maximum, whatever the
    // controller offers.
    EXPECT_EQ(client_.jobs(), std::min<uint16_t>(offer.jobs, S7Client::maxJobs));

    constexpr size_t size = 5000;
    // Not zero, so that the job boundaries are shifted against the block and there is a byte
    // before the range to check after the write.
    constexpr uint32_t start = 3;
    GuardedBuffer buffer(size);
    ASSERT_EQ(client_.readDB(HostileS7Server::dataBlock, start, size, buffer.data()), S7_OK)
        << client_.lastReason();
    EXPECT_TRUE(buffer.holdsPattern(start));
    // Jobs rounded up. A read reply spends 18 bytes before its payload: 12 of header, 2 of
    // parameters and 4 of item header. With a PDU of 240 each job carries 222 bytes, so 5000 bytes
    // need (5000 + 221) / 222 = 23 jobs; with 960 they need 6, which can be fewer than the jobs
    // granted.
    const size_t jobsNeeded = (size + offer.pdu - 19) / (offer.pdu - 18);
    // Has to come before the write, whose jobs would count into the same maximum.
    EXPECT_EQ(server_.maxInFlight(), std::min<size_t>(client_.jobs(), jobsNeeded));

    std::vector<uint8_t> sent(size);
    // A sequence unlike the block's own, so a write that changed nothing would show: the first
    // byte is 0x5A where the block holds 24.
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<uint8_t>(i ^ 0x5A);
    ASSERT_EQ(client_.writeDB(HostileS7Server::dataBlock, start, size, sent.data()), S7_OK)
        << client_.lastReason();
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(server_.byteAt(start + i), sent[i]) << i;
    // The neighbours on both sides, bytes 2 and 5003, must keep their old values: a job split
    // wrongly at either end would spill into them.
    EXPECT_EQ(server_.byteAt(start - 1), HostileS7Server::pattern(start - 1));
    EXPECT_EQ(server_.byteAt(start + size), HostileS7Server::pattern(start + size));
    // Covers reads and writes alike, since the server keeps the longest request it has seen.
    EXPECT_LE(server_.longestRequest(), offer.pdu);
}

INSTANTIATE_TEST_SUITE_P(Offers, S7OfferTest,
                         testing::Values(OfferCase{240, 1}, OfferCase{240, 3}, OfferCase{480, 1},
                                         OfferCase{480, 8}, OfferCase{960, 1}, OfferCase{960, 3},
                                         OfferCase{960, 20}),
                         [](const testing::TestParamInfo<OfferCase>& info) {
                             // Test names take letters and digits only, hence Pdu240Jobs3 and not
                             // the printed form with a slash.
                             return "Pdu" + std::to_string(info.param.pdu) + "Jobs" +
                                    std::to_string(info.param.jobs);
                         });

// A PDU outside 240..960 bytes refuses the link: too small for a job header, or larger
// than the buffers the requests are sized for.
TEST_F(S7ClientTest, NegotiatedPduOutsideItsRangeRefusesTheLink) {
    // 239 and 961 lie just outside the range. At 18 a read reply has no room for payload, and
    // below that an unsigned subtraction of the overhead would wrap to a huge job size.
    for (uint16_t pdu : {0, 1, 18, 28, 239, 961, 65535}) {
        SCOPED_TRACE(pdu);
        // upToAsked stays false, so the server grants exactly this value and does not lower it to
        // what was asked.
        server_.setOffer({pdu, 1, false});
        EXPECT_EQ(client_.connect(settings()), S7_BAD_PDU_SIZE);
        EXPECT_FALSE(client_.isOpen());
        EXPECT_EQ(client_.lastReason(),
                  "negotiated PDU of " + std::to_string(pdu) + " bytes refused");
    }
    // The same client must connect again after seven refusals. 300 bytes do not fit one job of
    // 222, so the read also proves that splitting works.
    server_.setOffer({240, 1, false});
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    GuardedBuffer buffer(300);
    EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, 0, 300, buffer.data()), S7_OK);
    EXPECT_TRUE(buffer.holdsPattern(0));
}

TEST_F(S7ClientTest, RefusedAndUnansweredConnections) {
    S7Settings refused = settings();
    refused.host = SILENT_PLC_IP;
    EXPECT_EQ(client_.connect(refused), S7_CONNECT_FAILED);
    EXPECT_EQ(client_.lastReason(), "connection refused");

    // Returning true without sending keeps the connection open and silent, so only the client's
    // own deadline can end the wait.
    server_.arm(S7Request::Connect, [](int, const S7Request&, HostileS7Server&) { return true; });
    const Stopwatch watch;
    EXPECT_EQ(client_.connect(settings()), S7_NO_REPLY);
    EXPECT_EQ(client_.lastReason(), "no reply within 0.3 s");
    EXPECT_LT(watch.seconds(), 3 * REPLY_TIMEOUT);

    // A disconnect request in place of the confirm: the rack or slot is wrong.
    server_.arm(S7Request::Connect, [](int fd, const S7Request&, HostileS7Server&) {
        return HostileS7Server::sendAll(fd, {3, 0, 0, 11, 6, 0x80, 0, 1, 0, 1, 0});
    });
    EXPECT_EQ(client_.connect(settings()), S7_ISO_REFUSED);
    EXPECT_EQ(client_.lastReason(), "ISO connection refused (rack 0, slot 2)");

    // The connection request is still confirmed here; just the setup that follows goes unanswered.
    // The behaviour is used up by that attempt, so the next connect gets a normal answer.
    server_.arm(S7Request::Setup, [](int, const S7Request&, HostileS7Server&) { return true; });
    EXPECT_EQ(client_.connect(settings()), S7_NO_REPLY);
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    GuardedBuffer buffer(SIZE);
    ASSERT_EQ(client_.readDB(HostileS7Server::dataBlock, START, SIZE, buffer.data()), S7_OK);
    EXPECT_TRUE(buffer.holdsPattern(START));
}

// ---------------------------------------------------------------- hostile replies

// The sane reply, changed before it is sent in one piece.
S7Behaviour changed(std::function<void(Frame&)> change) {
    // Runs later on a connection's thread, so it holds its own copy of the change. Asking for the
    // sane reply also carries the request out: a write has reached the memory even when its reply
    // is then spoilt.
    return [change](int fd, const S7Request& request, HostileS7Server& server) {
        Frame frame = server.saneReply(request);
        change(frame);
        return HostileS7Server::sendAll(fd, frame);
    };
}

// The sane reply in pieces of `piece` bytes, `pause` apart.
S7Behaviour inPieces(size_t piece, std::chrono::milliseconds pause) {
    return [piece, pause](int fd, const S7Request& request, HostileS7Server& server) {
        const Frame frame = server.saneReply(request);
        // The pause follows the last piece too, so the next request on this connection is read
        // only after it.
        for (size_t at = 0; at < frame.size(); at += piece) {
            const Frame part(frame.begin() + at,
                             frame.begin() + std::min(frame.size(), at + piece));
            if (!HostileS7Server::sendAll(fd, part)) return false;
            std::this_thread::sleep_for(pause);
        }
        return true;
    };
}

// The S7 PDU of the sane reply in ISO data units of `piece` bytes each.
S7Behaviour fragmented(size_t piece) {
    return [piece](int fd, const S7Request& request, HostileS7Server& server) {
        const Frame frame = server.saneReply(request);
        // Drops the 7 ISO bytes, since each piece gets a header of its own.
        const Frame pdu(frame.begin() + 7, frame.end());
        for (size_t at = 0; at < pdu.size(); at += piece) {
            Frame part = HostileS7Server::iso(
                Frame(pdu.begin() + at, pdu.begin() + std::min(pdu.size(), at + piece)));
            // Byte 6 carries the end mark: iso() sets 0x80, and clearing it says that the PDU goes
            // on in the next unit. Only the last piece keeps the mark.
            if (at + piece < pdu.size()) part[6] = 0x00;  // more data units follow
            if (!HostileS7Server::sendAll(fd, part)) return false;
        }
        return true;
    };
}

// Takes no notice of the request, so its reference is not echoed. With empty bytes and stayOpen
// false the connection simply closes.
S7Behaviour sending(Frame bytes, bool stayOpen = true) {
    return [bytes, stayOpen](int fd, const S7Request&, HostileS7Server&) {
        HostileS7Server::sendAll(fd, bytes);
        return stayOpen;
    };
}

// A header-only answer of `type` with error class and code 0x8500 (the request exceeds
// the PDU): the controller refuses the job.
S7Behaviour refusal(uint8_t type) {
    return [type](int fd, const S7Request& request, HostileS7Server&) {
        Frame pdu = {0x32, type, 0, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x00};
        // The reference is echoed so that the client can tie the refusal to its job; the case with
        // a fixed 0x7F7F reference checks the opposite.
        pdu[4] = static_cast<uint8_t>(request.reference >> 8);
        pdu[5] = static_cast<uint8_t>(request.reference);
        return HostileS7Server::sendAll(fd, HostileS7Server::iso(pdu));
    };
}

// Changes the declared length and not the frame itself, so a case can make the two disagree on
// purpose.
void setTpktLength(Frame& frame, size_t length) {
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
}

// Offsets in a sane reply frame: 7 ISO bytes, then the S7 header.
constexpr size_t REF = 7 + 4;
// Byte 15 of the frame, the high byte of the S7 data length; the low byte follows it.
constexpr size_t DATA_LENGTH = 7 + 8;
// Byte 21: the item's return code, after the ISO bytes, the 12-byte header and 2 parameter bytes.
// Its length field is 2 further on.
constexpr size_t ITEM = 7 + 12 + 2;

// Changes the item of a read reply to declare `bytes`, with a frame that agrees.
S7Behaviour readItemOf(size_t bytes) {
    // Every length is brought into line so that the item's size against the request is the one
    // thing wrong. For 101 bytes the item says 808 bits (0x0328), the data length 105 and the
    // whole frame 126.
    return changed([bytes](Frame& frame) {
        frame.resize(ITEM + 4 + bytes, 0xEE);
        frame[ITEM + 2] = static_cast<uint8_t>((bytes * 8) >> 8);
        frame[ITEM + 3] = static_cast<uint8_t>(bytes * 8);
        frame[DATA_LENGTH] = static_cast<uint8_t>((4 + bytes) >> 8);
        frame[DATA_LENGTH + 1] = static_cast<uint8_t>(4 + bytes);
        setTpktLength(frame, frame.size());
    });
}

// One row of the table: which request is answered badly, how, and the error the client must report
// for it.
struct HostileCase {
    const char* name;
    S7Request::Kind kind;  // of the request the behaviour answers
    S7Behaviour behaviour;
    S7Error expected;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Rows expecting S7_OK are unusual but valid ways to deliver a reply, and must not be mistaken for
// errors. The functions are copied into each test, so a row holds no state between runs.
const HostileCase hostileCases[] = {
    {"WrongReference", S7Request::Read, changed([](Frame& f) { f[REF + 1] ^= 0x40; }),
     S7_MALFORMED},
    {"DataLengthLies", S7Request::Read, changed([](Frame& f) { f[DATA_LENGTH + 1] += 10; }),
     S7_MALFORMED},
    {"ItemLongerThanAsked", S7Request::Read, readItemOf(SIZE + 1), S7_MALFORMED},
    {"ItemOf65535Bytes", S7Request::Read, changed([](Frame& f) {
         // Code 0x09 counts the length in bytes, where the 0x04 of a normal reply counts bits.
         // Without this change 0xFFFF would mean about 8191 bytes.
         f[ITEM + 1] = 0x09;
         f[ITEM + 2] = 0xFF;
         f[ITEM + 3] = 0xFF;
     }),
     S7_MALFORMED},
    {"ShortItemData", S7Request::Read, readItemOf(SIZE / 2), S7_MALFORMED},
    {"TpktLength0", S7Request::Read, changed([](Frame& f) { setTpktLength(f, 0); }), S7_MALFORMED},
    {"TpktLength3", S7Request::Read, changed([](Frame& f) { setTpktLength(f, 3); }), S7_MALFORMED},
    {"TpktLength65535", S7Request::Read, changed([](Frame& f) { setTpktLength(f, 65535); }),
     S7_MALFORMED},
    {"TrailingBytes", S7Request::Read, changed([](Frame& f) {
         // The frame length is made to agree with the longer frame, so the surplus shows only
         // against the S7 header: its lengths account for 118 bytes of PDU while 121 arrive.
         f.insert(f.end(), {0, 0, 0});
         setTpktLength(f, f.size());
     }),
     S7_MALFORMED},
    {"JobTypeInAReply", S7Request::Read, changed([](Frame& f) { f[7 + 1] = 0x01; }), S7_MALFORMED},
    {"ErrorMessageType", S7Request::Read, refusal(0x02), S7_CPU_REFUSED},
    {"ErrorMessageOfAnotherJob", S7Request::Read,
     sending(HostileS7Server::iso({0x32, 0x02, 0, 0, 0x7F, 0x7F, 0, 0, 0, 0, 0x85, 0x00})),
     S7_MALFORMED},
    {"WrongFunction", S7Request::Read, changed([](Frame& f) { f[7 + 12] = 0x05; }), S7_MALFORMED},
    {"ByteByByte", S7Request::Read, inPieces(1, std::chrono::milliseconds(0)), S7_OK},
    {"InThreeFragments", S7Request::Read, fragmented(40), S7_OK},
    {"FragmentsBeyondThePdu", S7Request::Read,
     [](int fd, const S7Request&, HostileS7Server&) {
         // Two units of 900 bytes, neither marked as the last, make 1800 bytes against a granted
         // PDU of 960. The client has to give up while joining them, without waiting for an end.
         Frame part = HostileS7Server::iso(Frame(900, 0x11));
         part[6] = 0x00;
         return HostileS7Server::sendAll(fd, part) && HostileS7Server::sendAll(fd, part);
     },
     S7_MALFORMED},
    {"NotADataUnit", S7Request::Read, changed([](Frame& f) { f[5] = 0x80; }), S7_MALFORMED},
    {"SilenceAfterTheHeader", S7Request::Read, sending({3, 0, 0, 120}), S7_NO_REPLY},
    {"RepliesTooSlowly", S7Request::Read, inPieces(20, std::chrono::milliseconds(100)),
     S7_NO_REPLY},
    {"ResetMidReply", S7Request::Read,
     [](int fd, const S7Request& request, HostileS7Server& server) {
         const Frame frame = server.saneReply(request);
         // 30 of the 125 bytes: the headers and the first 5 data bytes are out before the link
         // breaks.
         HostileS7Server::sendAll(fd, Frame(frame.begin(), frame.begin() + 30));
         // Lingering for zero seconds makes the close send a reset in place of an orderly end, so
         // the client meets a socket error rather than end of stream.
         const linger reset = {1, 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         return false;
     },
     S7_LINK_LOST},
    {"ClosedWithoutReply", S7Request::Read, sending({}, false), S7_LINK_LOST},
    {"WriteReplyWithTwoCodes", S7Request::Write, changed([](Frame& f) {
         // Data length and frame length both follow the extra byte, so the framing is sound and
         // only the number of return codes is wrong for one item.
         f.push_back(0xFF);
         f[DATA_LENGTH + 1] = 2;
         setTpktLength(f, f.size());
     }),
     S7_MALFORMED},
    {"ItemRefused", S7Request::Read, changed([](Frame& f) {
         // Cut back to the item header, whose length field still says 800 bits. The expected error
         // is a refusal, so the return code has to be judged before the length.
         f.resize(ITEM + 4);
         f[ITEM] = 0x0A;
         f[DATA_LENGTH + 1] = 4;
         f[DATA_LENGTH] = 0;
         setTpktLength(f, f.size());
     }),
     S7_CPU_REFUSED},
    {"HeaderRefusal", S7Request::Read, refusal(0x03), S7_CPU_REFUSED},
};

class S7HostileTest : public S7ClientTest, public testing::WithParamInterface<HostileCase> {};

// Connects normally, arms one behaviour and makes one transfer, then checks the error, the time
// taken and the buffer. The behaviour is spent by then, so the second read gets a sane reply and
// shows whether the client recovered.
TEST_P(S7HostileTest, BadReplyFailsInTimeAndTheNextTransferSucceeds) {
    const HostileCase& c = GetParam();
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    server_.arm(c.kind, c.behaviour);
    GuardedBuffer buffer(SIZE);
    // What the block holds already, so that the read after it shows the same.
    std::vector<uint8_t> sent(SIZE);
    for (size_t i = 0; i < SIZE; ++i) sent[i] = HostileS7Server::pattern(START + i);
    const Stopwatch watch;
    const S7Error err =
        c.kind == S7Request::Write
            ? client_.writeDB(HostileS7Server::dataBlock, START, SIZE, sent.data())
            : client_.readDB(HostileS7Server::dataBlock, START, SIZE, buffer.data());
    EXPECT_EQ(err, c.expected) << client_.lastReason();
    EXPECT_LT(watch.seconds(), 3 * REPLY_TIMEOUT);
    EXPECT_TRUE(buffer.guardsIntact());
    // A write never touches this buffer, so its content says something only for reads: complete
    // data on success, not a single byte on failure.
    if (c.kind == S7Request::Read) {
        if (err == S7_OK)
            EXPECT_TRUE(buffer.holdsPattern(START));
        else
            EXPECT_TRUE(buffer.untouched());
    }
    // The client's rule decides, by error, whether the link survives. A refusal by the CPU keeps
    // it, as the replies are still in step; after other errors a new connection may be needed.
    EXPECT_EQ(client_.isOpen(), s7_keeps_link(c.expected));
    if (!client_.isOpen()) {
        ASSERT_EQ(client_.connect(settings()), S7_OK) << client_.lastReason();
    }
    GuardedBuffer next(SIZE);
    ASSERT_EQ(client_.readDB(HostileS7Server::dataBlock, START, SIZE, next.data()), S7_OK)
        << client_.lastReason();
    EXPECT_TRUE(next.holdsPattern(START));
}

INSTANTIATE_TEST_SUITE_P(Replies, S7HostileTest, testing::ValuesIn(hostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             // Case names become test names, so each must be unique and made of
                             // letters and digits.
                             return std::string(info.param.name);
                         });

// A reply that comes after its deadline is never taken for the next request's.
TEST_F(S7ClientTest, LateReplyFailsTheTransferAndIsNeverTaken) {
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    server_.arm(S7Request::Read, [](int fd, const S7Request& request, HostileS7Server& server) {
        // Sleeps beyond the 0.3 s deadline, so the reply is built and sent about 0.2 s after the
        // client gave up, on a link it has closed by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return HostileS7Server::sendAll(fd, server.saneReply(request));
    });
    GuardedBuffer buffer(SIZE);
    EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, START, SIZE, buffer.data()), S7_NO_REPLY);
    EXPECT_EQ(client_.lastReason(), "no reply within 0.3 s");
    // Closing is what keeps the late reply out: it belongs to the old connection, and the next
    // request travels on a new one.
    EXPECT_FALSE(client_.isOpen());
    // The block held pattern(10) = 73 here, so finding 0x99 shows that the second read fetched the
    // current content.
    server_.setByte(START, 0x99);
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    ASSERT_EQ(client_.readDB(HostileS7Server::dataBlock, START, SIZE, buffer.data()), S7_OK);
    EXPECT_EQ(buffer.data()[0], 0x99);
}

// A refused job among several in flight: the replies of the others are still taken, so
// the link stays in step for the next transfer.
TEST_F(S7ClientTest, RefusalAmongJobsInFlightKeepsTheLinkInStep) {
    server_.setOffer({240, 4, true});
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    GuardedBuffer buffer(HostileS7Server::blockSize);
    // The last job reaches past the block: the controller refuses it alone.
    const size_t size = 1000;
    // 70000 - 1000 + 100 = 69100, so the read ends at 70100. With 222 bytes to a job the first
    // four end at 69988, inside the block, and the fifth runs from there across the end at 70000.
    const uint32_t start = static_cast<uint32_t>(HostileS7Server::blockSize - size + 100);
    EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, start, size, buffer.data()),
              S7_CPU_REFUSED);
    EXPECT_EQ(client_.lastReason(), "CPU : Address out of range");
    // Four of the five jobs bring good data, yet none of it may reach the caller: a transfer
    // delivers all of its bytes or nothing.
    EXPECT_TRUE(buffer.untouched());
    EXPECT_TRUE(client_.isOpen());
    // Block 7 does not exist on the server, which gives the other refusal code and its own
    // message.
    EXPECT_EQ(client_.readDB(7, 0, 10, buffer.data()), S7_CPU_REFUSED);
    EXPECT_EQ(client_.lastReason(), "CPU : Item not available");
    // Made without reconnecting: a reply left over from the refused transfer would be met here and
    // fail it.
    EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, 0, size, buffer.data()), S7_OK);
}

// A refused job ends the transfer once the jobs in flight are answered, whether more
// jobs were still to be sent or not: the CPU's reason, at once, and the link kept.
TEST_F(S7ClientTest, ARefusalEndsAMultiJobTransferAtOnce) {
    for (const uint16_t jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        server_.setOffer({240, jobs, false});
        ASSERT_EQ(client_.connect(settings()), S7_OK);
        GuardedBuffer buffer(1000);  // five jobs of a PDU of 240
        EXPECT_EQ(client_.readDB(7, 0, 1000, buffer.data()), S7_CPU_REFUSED);
        EXPECT_EQ(client_.lastReason(), "CPU : Item not available");
        EXPECT_TRUE(client_.isOpen());
        EXPECT_TRUE(buffer.untouched());
        EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, 0, 1000, buffer.data()), S7_OK);
        client_.close();
    }
}

// A controller that answers every job just within the reply time-out cannot stretch a
// transfer beyond its whole deadline, and the text names that limit.
TEST_F(S7ClientTest, AWholeTransferHasOneDeadline) {
    server_.setOffer({240, 1, false});
    S7Settings s = settings();
    s.transferTimeout = 0.5;
    ASSERT_EQ(client_.connect(s), S7_OK);
    for (int job = 0; job < 5; ++job)
        server_.arm(S7Request::Read, [](int fd, const S7Request& request, HostileS7Server& server) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return HostileS7Server::sendAll(fd, server.saneReply(request));
        });
    GuardedBuffer buffer(1000);
    EXPECT_EQ(client_.readDB(HostileS7Server::dataBlock, 0, 1000, buffer.data()), S7_NO_REPLY);
    EXPECT_EQ(client_.lastReason(), "no reply within the transfer's deadline of 0.5 s");
    EXPECT_TRUE(buffer.untouched());
}

TEST_F(S7ClientTest, RequestsNoJobCanCarryAreRefusedBeforeSending) {
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    // One byte is enough for these calls, because a refused request must not write to it.
    uint8_t byte = 0;
    EXPECT_EQ(client_.readDB(1, 0, 0, &byte), S7_BAD_REQUEST);
    EXPECT_EQ(client_.readDB(1, 0, 65536, &byte), S7_BAD_REQUEST);
    // Starts on the last valid address, so the second byte would lie beyond it. The sizes before
    // it are zero and one more than 16 bits can hold.
    EXPECT_EQ(client_.readDB(1, S7_MAX_BYTE_ADDRESS, 2, &byte), S7_BAD_REQUEST);
    EXPECT_TRUE(client_.isOpen());
    client_.close();
    // A well-formed request this time, so the closed link is the only reason to refuse it.
    EXPECT_EQ(client_.readDB(1, 0, 1, &byte), S7_NOT_CONNECTED);
}

// ---------------------------------------------------------------- SZL

S7Behaviour szlPart(bool last, size_t declared) {
    return changed([last, declared](Frame& f) {
        // Parameter byte 9, after 7 ISO and 10 header bytes, says whether more parts follow: 0
        // ends the sequence, 1 makes the client ask for the next.
        f[7 + 10 + 9] = last ? 0x00 : 0x01;
        // The data's own length: the id and index, then `declared` bytes.
        f.resize(7 + 10 + 12 + 4 + declared, 0);
        // Adds the 4 bytes of item header. A declared length of 40 gives a data length of 44 and a
        // frame of 77 bytes, with any bytes beyond the sane reply zero.
        const size_t dataLength = 4 + declared;
        f[7 + 10 + 12 + 2] = static_cast<uint8_t>(declared >> 8);
        f[7 + 10 + 12 + 3] = static_cast<uint8_t>(declared);
        f[DATA_LENGTH] = static_cast<uint8_t>(dataLength >> 8);
        f[DATA_LENGTH + 1] = static_cast<uint8_t>(dataLength);
        setTpktLength(f, f.size());
    });
}

TEST_F(S7ClientTest, SzlReadsAreBoundedAndChecked) {
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    std::vector<uint8_t> szl(4096);
    size_t length = 0;
    ASSERT_EQ(client_.readSzl(0x0011, 0, szl.data(), szl.size(), length), S7_OK);
    // A 6-byte start, which includes the record's index, then 20 bytes of order code and 6 more.
    // The id and index in front of them are not part of the result.
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(std::string(szl.begin() + 6, szl.begin() + 26), "6ES7 TEST-0AB0-0XY0 ");

    // Without the id and index its first part must begin with.
    server_.arm(S7Request::SzlFirst, szlPart(true, 0));
    EXPECT_EQ(client_.readSzl(0x0011, 0, szl.data(), szl.size(), length), S7_MALFORMED);
    // The malformed part closed the link, so the next case needs a new one.
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    // Only the id and index: an SZL of length 0, for the caller to find too short.
    server_.arm(S7Request::SzlFirst, szlPart(true, 4));
    EXPECT_EQ(client_.readSzl(0x0011, 0, szl.data(), szl.size(), length), S7_OK);
    EXPECT_EQ(length, 0u);

    // A sequence that never ends.
    const std::vector<uint8_t> guard(64, GUARD);
    // The vector grows to 4160 bytes while the client is told 4096, so the last 64 show any write
    // past the given size.
    szl.insert(szl.end(), guard.begin(), guard.end());
    server_.arm(S7Request::SzlFirst, szlPart(false, 40));
    // With the first part this makes 41 parts of at most 40 bytes, 1640 in all and far below 4096.
    // The error expected next therefore has to come from a limit other than the space in the
    // buffer.
    for (int i = 0; i < 40; ++i) server_.arm(S7Request::SzlNext, szlPart(false, 40));
    EXPECT_EQ(client_.readSzl(0x0011, 0, szl.data(), 4096, length), S7_SZL_TOO_LONG);
    EXPECT_FALSE(client_.isOpen());
    EXPECT_TRUE(std::equal(guard.begin(), guard.end(), szl.end() - 64));
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    // The sane first part is marked as the last, so SzlNext behaviours that may still be armed are
    // not reached.
    EXPECT_EQ(client_.readSzl(0x0011, 0, szl.data(), 4096, length), S7_OK);
}

}  // namespace

namespace {

// Every length one transfer may have, against a peer that answers at once: the bytes
// served, at offsets that move the job boundaries, and nothing past the caller's buffer.
// In parts of about the same count of bytes, so that the sanitizer build runs them side
// by side.
constexpr int SIZE_PARTS = 8;

class S7EverySizeTest : public S7ClientTest, public testing::WithParamInterface<int> {};

// Reading every size up to n moves about n * n / 2 bytes, so equal work needs bounds that grow
// with the square root. Part 2 of 8 ends at half the largest size, as sqrt(2 / 8) = 0.5, and the
// last two parts cover only the top 13 percent or so.
size_t partEnd(int part) {
    return static_cast<size_t>(std::sqrt(static_cast<double>(part) / SIZE_PARTS) *
                               static_cast<double>(S7Client::maxTransferSize));
}

TEST_P(S7EverySizeTest, ReadsEverySizeExactly) {
    constexpr size_t largest = S7Client::maxTransferSize;
    // 941 is one less than the 942 payload bytes of a job at a PDU of 960. The largest offset plus
    // the largest size must stay within the block, or the server refuses the read.
    constexpr size_t offsets[] = {0, 1, 941, 3000};
    std::vector<uint8_t> served(HostileS7Server::blockSize);
    for (size_t i = 0; i < served.size(); ++i) served[i] = HostileS7Server::pattern(i);
    // `reverse` is off because it makes the server wait up to 20 ms for further requests, which
    // would add up over thousands of reads.
    server_.setOffer({960, 8, false});
    ASSERT_EQ(client_.connect(settings()), S7_OK);
    std::vector<uint8_t> buffer(largest + 2 * GUARD_BYTES);
    // Names the largest size outright for the last part, so that rounding in partEnd() cannot drop
    // it.
    const size_t last = GetParam() + 1 == SIZE_PARTS ? largest : partEnd(GetParam() + 1);
    // Begins one past the end of the part before, so the parts neither overlap nor leave a gap.
    // Part 0 begins at 1, since a read of zero bytes is refused.
    for (size_t size = partEnd(GetParam()) + 1; size <= last; ++size) {
        const size_t offset = offsets[size % 4];
        // Refilled for each size, so bytes left by the previous read cannot pass for this one's
        // data.
        std::fill(buffer.begin(), buffer.end(), GUARD);
        uint8_t* data = buffer.data() + GUARD_BYTES;
        ASSERT_EQ(
            client_.readDB(HostileS7Server::dataBlock, static_cast<uint32_t>(offset), size, data),
            S7_OK)
            << size << ": " << client_.lastReason();
        ASSERT_EQ(std::memcmp(data, served.data() + offset, size), 0) << size << " at " << offset;
        // The nearest byte on each side is enough to catch an overrun that starts at the edge, and
        // keeps the check cheap for every size.
        ASSERT_EQ(data[-1], GUARD) << size;
        ASSERT_EQ(data[size], GUARD) << size;
    }
}

// Range leaves out its upper end, so the parts run from 0 to 7 and part 7 takes the branch for the
// largest size.
INSTANTIATE_TEST_SUITE_P(Parts, S7EverySizeTest, testing::Range(0, SIZE_PARTS));

}  // namespace
