// The immediate S7 peer of the benchmarks speaks what Snap7's client expects: the bytes
// it serves and stores are the ones asked for, across jobs of every granted PDU size,
// and its setup communication grants at most what it is given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "S7BenchPeer.h"
#include "S7TestServer.h"

namespace {

constexpr const char* ADDRESS = "127.0.0.11";  // plc-s7-1 of tests/hosts
constexpr uint16_t DB = 5;
constexpr size_t DB_SIZE = 65536;

// The term k * 7 alone repeats every 256 bytes, so data served from an offset 256 too far would
// look right. Adding k / 251 breaks that: with seed 3, byte 0 is 3 and byte 256 is 4.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + seed + k / 251);
    return bytes;
}

// Fills the data block before the peer runs. Starting is left to the test, which can then assert
// on the error text that start() returns, empty on success.
struct Started {
    vexlor_bench::S7BenchPeer peer;
    explicit Started(vexlor_bench::S7PeerSettings settings) : peer({ADDRESS}, settings) {
        const std::vector<uint8_t> image = pattern(DB_SIZE, 3);
        std::copy(image.begin(), image.end(), peer.addDataBlock(DB, DB_SIZE));
    }
};

struct Span {
    int offset;
    int size;
};

TEST(S7BenchPeer, Snap7ClientReadsAndWritesTheImageAtEveryPduSize) {
    // A read reply spends 18 bytes of its PDU on headers, so 222 and 942 are the most that one job
    // carries at PDU 240 and 960; their neighbours test the split into jobs. The last span ends
    // exactly at the end of the block: 2 + 65534 = 65536.
    const Span spans[] = {{0, 1},   {7, 64},  {1, 221},   {0, 222},  {3, 941},
                          {0, 942}, {1, 943}, {0, 16384}, {2, 65534}};
    for (const int pdu : {240, 480, 960}) {
        SCOPED_TRACE("PDU " + std::to_string(pdu));
        Started started({static_cast<uint16_t>(pdu), 1});
        ASSERT_EQ(started.peer.start(), "");
        vexlor_test::S7TestClient client;
        // The client asks for the largest size of the loop, so the negotiated length is the peer's
        // limit: 240, 480, then 960.
        ASSERT_EQ(client.setPduRequest(960), 0);
        ASSERT_EQ(client.connect(ADDRESS, 0, 2), 0);
        EXPECT_EQ(client.negotiatedPduLength(), pdu);
        // Follows each write, because later spans read back bytes that earlier ones changed.
        std::vector<uint8_t> image = pattern(DB_SIZE, 3);  // what the peer should hold
        for (const Span& s : spans) {
            SCOPED_TRACE(std::to_string(s.size) + " bytes at " + std::to_string(s.offset));
            // One byte more than requested, set to 0xEE, shows whether the read stored past its
            // size.
            std::vector<uint8_t> got(s.size + 1, 0xEE);
            ASSERT_EQ(client.dbRead(DB, s.offset, s.size, got.data()), 0);
            EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, image.begin() + s.offset));
            EXPECT_EQ(got.back(), 0xEE);

            const std::vector<uint8_t> written = pattern(s.size, static_cast<uint8_t>(s.size));
            std::vector<uint8_t> sent = written;
            ASSERT_EQ(client.dbWrite(DB, s.offset, s.size, sent.data()), 0);
            std::copy(written.begin(), written.end(), image.begin() + s.offset);
            // Nothing around the write moved.
            EXPECT_EQ(started.peer.read(DB, 0, DB_SIZE), image);
        }
        EXPECT_EQ(started.peer.lastError(), "");
    }
}

TEST(S7BenchPeer, RefusesItemsItDoesNotHoldAndKeepsTheLink) {
    Started started({960, 1});
    ASSERT_EQ(started.peer.start(), "");
    vexlor_test::S7TestClient client;
    ASSERT_EQ(client.connect(ADDRESS, 0, 2), 0);
    uint8_t bytes[8] = {};
    EXPECT_NE(client.dbRead(DB + 1, 0, 8, bytes), 0) << "a missing DB";
    // Starts at 65532 and would need 65540 bytes, so only the first half of the range exists.
    EXPECT_NE(client.dbRead(DB, DB_SIZE - 4, 8, bytes), 0) << "past the end of the DB";
    EXPECT_NE(client.dbWrite(DB, DB_SIZE - 4, 8, bytes), 0) << "a write past the end";
    // Succeeds on the same connection, which shows that the refusals did not drop it. The range
    // includes the last four bytes, so a refused write that had stored its first half would show
    // here.
    ASSERT_EQ(client.dbRead(DB, DB_SIZE - 8, 8, bytes), 0);
    const std::vector<uint8_t> image = pattern(DB_SIZE, 3);
    EXPECT_TRUE(std::equal(bytes, bytes + 8, image.end() - 8));
    EXPECT_EQ(started.peer.lastError(), "");
}

// A raw client: the granted parallel jobs are not visible through Snap7's client.
class RawLink {
public:
    RawLink() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~RawLink() { close(fd_); }
    bool connect() {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(102);
        inet_pton(AF_INET, ADDRESS, &peer.sin_addr);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    // Sends one frame and returns the whole reply, or an empty vector on any failure, which the
    // callers' size checks then catch. Bytes 2 and 3 of the TPKT header give the total length,
    // header included: 0 and 27 mean that 23 bytes follow the first four.
    std::vector<uint8_t> exchange(const std::vector<uint8_t>& frame) {
        if (send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return {};
        std::vector<uint8_t> reply(4);
        if (!receive(reply.data(), 4)) return {};
        reply.resize(reply[2] << 8 | reply[3]);
        // The length is tested first, since subtracting 4 from a smaller unsigned size would wrap.
        if (reply.size() < 4 || !receive(reply.data() + 4, reply.size() - 4)) return {};
        return reply;
    }

private:
    bool receive(uint8_t* to, size_t size) {
        // TCP may deliver a reply in pieces, so this loops until the size is reached; 0 from recv
        // means that the peer closed.
        for (size_t got = 0; got < size;) {
            const ssize_t n = recv(fd_, to + got, size - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
    int fd_;
};

// The length byte 25 is the sum of TPKT 4, COTP 3, S7 header 10 and parameters 8, and must follow
// any change to the frame. The job count appears twice, for the calling and the called side, high
// byte first: a PDU of 480 is sent as 1, 224.
std::vector<uint8_t> setupFrame(uint16_t jobs, uint16_t pdu) {
    return {3,
            0,
            0,
            25,
            2,
            0xF0,
            0x80,
            0x32,
            1,
            0,
            0,
            0,
            1,
            0,
            8,
            0,
            0,
            0xF0,
            0,
            uint8_t(jobs >> 8),
            uint8_t(jobs),
            uint8_t(jobs >> 8),
            uint8_t(jobs),
            uint8_t(pdu >> 8),
            uint8_t(pdu)};
}

TEST(S7BenchPeer, GrantsAtMostThePduSizeAndParallelJobsItIsGiven) {
    struct Case {
        uint16_t offeredPdu, offeredJobs, askedPdu, askedJobs, grantedPdu, grantedJobs;
    };
    // The grant is the smaller of offer and request, for each value separately: the first case is
    // limited by the peer, the second by the client, and in the third both agree.
    const Case cases[] = {
        {480, 3, 960, 8, 480, 3}, {960, 8, 240, 1, 240, 1}, {960, 8, 960, 8, 960, 8}};
    for (const Case& c : cases) {
        Started started({c.offeredPdu, c.offeredJobs});
        ASSERT_EQ(started.peer.start(), "");
        RawLink link;
        ASSERT_TRUE(link.connect());
        const std::vector<uint8_t> request = {3,    0, 0,  22,   17, 0xE0, 0, 0,    0, 1, 0,
                                              0xC0, 1, 10, 0xC1, 2,  1,    0, 0xC2, 2, 1, 2};
        const std::vector<uint8_t> confirm = link.exchange(request);
        ASSERT_EQ(confirm.size(), request.size());
        EXPECT_EQ(confirm[5], 0xD0);
        const std::vector<uint8_t> reply = link.exchange(setupFrame(c.askedJobs, c.askedPdu));
        // Two bytes longer than the request, because an acknowledgement's header also has an error
        // class and code. The parameters therefore sit two bytes later than in setupFrame.
        ASSERT_EQ(reply.size(), 27u);
        EXPECT_EQ(reply[8], 3) << "ack data";
        EXPECT_EQ(reply[17] << 8 | reply[18], 0) << "no error";
        EXPECT_EQ(reply[21] << 8 | reply[22], c.grantedJobs);
        EXPECT_EQ(reply[23] << 8 | reply[24], c.grantedJobs);
        EXPECT_EQ(reply[25] << 8 | reply[26], c.grantedPdu);
    }
}

}  // namespace
