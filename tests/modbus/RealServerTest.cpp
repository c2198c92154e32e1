// The client layer against a real Modbus/TCP server (libmodbus), checked register by
// register on the server's side.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "LibmodbusServer.h"
#include "ModbusChannel.h"
#include "ModbusListener.h"
#include "ModbusTestSupport.h"
#include "ScriptedModbusSeam.h"

using namespace Vexlor::Protocol;
using namespace vexlor_test;
using ::testing::ElementsAre;

namespace {

constexpr int FC_READ = 3;
constexpr int FC_WRITE = 16;

uint16_t pattern(int address) { return LibmodbusServer::registerPattern(address); }

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLOR_REQUIRE_TEST_NAMESPACE();
        IeInit();
        server_.fillPattern();
        ASSERT_TRUE(server_.start(REAL_PLC_IP));
        cid_ = openModbusChannel(REAL_PLC);
        ASSERT_GE(cid_, 0);
        server_.clearRequests();
    }
    void TearDown() override {
        if (cid_ >= 0) IeMdbClose(cid_);
    }

    std::vector<int> transactionIds() const {
        std::vector<int> ids;
        for (const ModbusRequest& request : server_.requests())
            ids.push_back(request.transactionId);
        return ids;
    }

    LibmodbusServer server_;
    int cid_ = -1;
};

// A transfer of `bytes` from `address` is contiguous requests of unit 1, at most 125
// registers each for a read and 123 for a write, one per 250 or 246 bytes or part of them.
void expectRequests(const std::vector<ModbusRequest>& requests, int function, int address,
                    int bytes) {
    const int most = function == 3 ? MB_MAX_READ_REGISTERS : MB_MAX_WRITE_REGISTERS;
    ASSERT_EQ(requests.size(), static_cast<size_t>((bytes + 2 * most - 1) / (2 * most)));
    int next = address;
    for (const ModbusRequest& request : requests) {
        EXPECT_EQ(request.function, function);
        EXPECT_EQ(request.unit, 1);
        EXPECT_EQ(request.address, next);
        EXPECT_LE(request.quantity, most);
        next += request.quantity;
    }
    EXPECT_EQ(next - address, (bytes + 1) / 2);
}

class Transfer : public RealServer, public ::testing::WithParamInterface<int> {};

// The last block reaches register 65535 exactly.
constexpr int ADDRESSES[] = {0, 10, 4321, 65536 - 500};

// Compares the server's registers with the bytes sent, then looks at the register on either side
// of the block to show that the write did not spill over.
TEST_P(Transfer, WriteSetsExactlyTheRegistersOfTheBytes) {
    const int bytes = GetParam();
    // Seeded with the byte count, so a failing size fails again with the same data.
    std::mt19937 random(static_cast<unsigned>(bytes));
    for (int address : ADDRESSES) {
        SCOPED_TRACE(address);
        server_.fillPattern();
        server_.clearRequests();
        // Exactly `bytes` long: reading the byte after the count trips AddressSanitizer.
        std::vector<uint8_t> data(static_cast<size_t>(bytes));
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        // Kept to show that the write leaves the caller's buffer as it was, for instance not
        // byte-swapped in place.
        const std::vector<uint8_t> original = data;

        ASSERT_EQ(IeMBwriteData(cid_, static_cast<uint16_t>(address), static_cast<uint16_t>(bytes),
                                data.data()),
                  0);

        EXPECT_EQ(data, original);
        const int registers = (bytes + 1) / 2;
        for (int k = 0; k < registers; ++k) {
            // For 3 bytes, register 0 takes min(2, 3) = 2 of them and register 1 takes min(2, 1) =
            // 1.
            const int inRegister = std::min(2, bytes - 2 * k);
            ASSERT_EQ(server_.reg(address + k), registerFromImage(&data[2 * k], inRegister))
                << "register " << address + k;
        }
        // Address 0 has no register below it, and a block that ends at 65535 has none above, so
        // those neighbours are not looked up.
        if (address > 0) {
            EXPECT_EQ(server_.reg(address - 1), pattern(address - 1));
        }
        if (address + registers < 65536) {
            EXPECT_EQ(server_.reg(address + registers), pattern(address + registers));
        }
        expectRequests(server_.requests(), FC_WRITE, address, bytes);
    }
}

TEST_P(Transfer, ReadFillsExactlyTheBytesAskedFor) {
    const int bytes = GetParam();
    for (int address : ADDRESSES) {
        SCOPED_TRACE(address);
        server_.clearRequests();
        // Four spare bytes of 0xEE follow the requested ones; they must survive, even where an odd
        // count ends in the middle of a register.
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes) + 4, 0xEE);

        ASSERT_EQ(IeMBreadData(cid_, static_cast<uint16_t>(address), static_cast<uint16_t>(bytes),
                               buffer.data()),
                  0);

        for (int i = 0; i < bytes; ++i) {
            uint8_t image[2];
            imageOfRegister(pattern(address + i / 2), image);
            // Byte i comes from register i / 2 and is half i % 2 of its host-order image: byte 3
            // is the second half of register 1.
            ASSERT_EQ(buffer[i], image[i % 2]) << "byte " << i;
        }
        for (int i = bytes; i < bytes + 4; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
        expectRequests(server_.requests(), FC_READ, address, bytes);
    }
}

// The sizes lie on both sides of the 200-byte request limit and include odd counts. The largest,
// 1000 bytes, is 500 registers, which is what the last entry of ADDRESSES leaves room for; a
// larger size needs a lower address there.
INSTANTIATE_TEST_SUITE_P(Bytes, Transfer,
                         ::testing::Values(1, 2, 99, 100, 101, 200, 201, 400, 1000));

TEST_F(RealServer, RegistersTravelBigEndianAndArriveInHostOrder) {
    server_.setReg(5, 0x1234);
    uint16_t value = 0;
    // Read straight into a uint16_t, so the value matches only if the library has turned the wire
    // order into the host's.
    ASSERT_EQ(IeMBreadData(cid_, 5, 2, &value), 0);
    EXPECT_EQ(value, 0x1234);

    const uint16_t written = 0xBEEF;
    ASSERT_EQ(IeMBwriteData(cid_, 6, 2, &written), 0);
    EXPECT_EQ(server_.reg(6), 0xBEEF);
}

// Odd counts: the buffer is the host-order image of the registers, cut after `count`
// bytes. A read fills bytes [0, count) and leaves byte count alone; a write sends the last
// register as if byte count were 0.
TEST_F(RealServer, OddCountsCutTheHostOrderImage) {
    server_.setReg(20, 0x1122);
    server_.setReg(21, 0x3344);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(IeMBreadData(cid_, 20, 3, buffer), 0);
    uint8_t first[2], second[2];
    imageOfRegister(0x1122, first);
    imageOfRegister(0x3344, second);
    // On a little-endian host the registers lie in memory as 22 11 44 33, so three bytes give 22
    // 11 44 and the fourth keeps 0xEE.
    EXPECT_THAT(buffer, ElementsAre(first[0], first[1], second[0], 0xEE));

    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(IeMBwriteData(cid_, 30, 3, data), 0);
    EXPECT_EQ(server_.reg(30), registerFromImage(data, 2));
    // On a little-endian host A1 A2 A3 become the registers 0xA2A1 and 0x00A3.
    EXPECT_EQ(server_.reg(31), registerFromImage(data + 2, 1));
    EXPECT_EQ(server_.reg(32), pattern(32));
}

TEST_F(RealServer, FourHundredBytesAtWordTenTakeTwoRequests) {
    std::vector<uint8_t> buffer(400);
    ASSERT_EQ(IeMBreadData(cid_, 10, 400, buffer.data()), 0);
    ASSERT_EQ(read_bdata(cid_, 10, 400, buffer.data(), nullptr), 400);
    const std::vector<ModbusRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    // 125 registers a request at most: 10..134, then 135..209.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].address, i % 2 == 0 ? 10 : 135);
        EXPECT_EQ(requests[i].quantity, i % 2 == 0 ? 125 : 75);
    }
}

TEST_F(RealServer, ZeroBytesSendNothing) {
    uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(IeMBreadData(cid_, 0, 0, buffer), 0);
    EXPECT_EQ(IeMBwriteData(cid_, 0, 0, buffer), 0);
    // A count of zero succeeds without touching the network or the buffer.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_THAT(buffer, ElementsAre(0xEE, 0xEE));
}

// Register 65535 is the last one: a transfer beyond it would go on at register 0.
TEST_F(RealServer, TransfersStopAtTheLastRegister) {
    std::vector<uint8_t> buffer(200);
    // 200 bytes are 100 registers, so starting at 65436 the last one is 65535.
    EXPECT_EQ(IeMBreadData(cid_, 65436, 200, buffer.data()), 0);
    EXPECT_EQ(IeMBwriteData(cid_, 65436, 200, buffer.data()), 0);
    server_.clearRequests();
    // One register further on, the block would end at 65536. The whole transfer is refused with
    // -6; the part that would fit is not sent either.
    EXPECT_EQ(IeMBreadData(cid_, 65437, 200, buffer.data()), -6);
    // Three bytes need two registers, so even this short write from 65535 runs past the end.
    EXPECT_EQ(IeMBwriteData(cid_, 65535, 3, buffer.data()), -6);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RealServer, OpenTestReadsTheRegisterOfTheBaseAddress) {
    struct Case {
        const char* hostName;
        const char* plcIP;
        int32_t baseAddress;
        int testedRegister;  // -1: refused before any request
    };
    const Case cases[] = {
        {REAL_PLC, nullptr, 201, 100},          {nullptr, REAL_PLC_IP, 1, 0},
        {REAL_PLC, REAL_PLC_IP, 131070, 65535}, {REAL_PLC, nullptr, -2, -1},
        {REAL_PLC, nullptr, 131072, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseAddress);
        server_.clearRequests();
        const int cid =
            openModbusChannel(c.hostName != nullptr ? c.hostName : c.plcIP, c.baseAddress);
        const std::vector<ModbusRequest> requests = server_.requests();
        if (c.testedRegister < 0) {
            EXPECT_EQ(cid, -3);
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_GE(cid, 0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].function, FC_READ);
        EXPECT_EQ(requests[0].address, c.testedRegister);
        EXPECT_EQ(requests[0].quantity, 1);
        EXPECT_EQ(IeMdbClose(cid), 0);
    }
}

TEST_F(RealServer, TransactionIdsRunAcrossChannelsAndWrap) {
    const int other = openModbusChannel(REAL_PLC);
    ASSERT_GE(other, 0);
    std::vector<uint8_t> buffer(400);
    // One counter for both channels, as the library's own seam has for the process.
    const auto seam = std::make_shared<ScriptedModbusSeam>();
    ASSERT_EQ(modbus_set_seam(cid_, seam), MB_OK);
    ASSERT_EQ(modbus_set_seam(other, seam), MB_OK);
    server_.clearRequests();
    seam->setNextTransactionId(0);
    ASSERT_EQ(IeMBreadData(cid_, 0, 2, buffer.data()), 0);
    ASSERT_EQ(IeMBwriteData(other, 0, 2, buffer.data()), 0);
    ASSERT_EQ(IeMBreadData(other, 0, 400, buffer.data()), 0);
    seam->setNextTransactionId(65534);
    ASSERT_EQ(IeMBreadData(cid_, 0, 400, buffer.data()), 0);
    ASSERT_EQ(IeMBwriteData(other, 0, 400, buffer.data()), 0);
    EXPECT_THAT(transactionIds(), ElementsAre(0, 1, 2, 3, 65534, 65535, 0, 1));
    EXPECT_EQ(IeMdbClose(other), 0);
}

// Sets the channel limit or the descriptor limit for as long as the object lives.
class ChannelLimit {
public:
    ChannelLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~ChannelLimit() {
        modbus_set_node_limit(0);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    ChannelLimit(const ChannelLimit&) = delete;
    ChannelLimit& operator=(const ChannelLimit&) = delete;

    bool lowerDescriptors(rlim_t count) {
        rlimit lowered = saved_;
        // Only the soft limit changes. Lowering the hard limit as well would keep an unprivileged
        // process from raising it again in the destructor.
        lowered.rlim_cur = count;
        return setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }

private:
    rlimit saved_{};
};

// Past its first 64 channels the table grows; the channels taken before keep working
// and a channel given back is taken again before the table grows further.
TEST_F(RealServer, ChannelTableGrowsAndHoldsItsLimits) {
    ChannelLimit limits;
    // A failed opening keeps no channel.
    EXPECT_EQ(openModbusChannel(REFUSING_PLC), -3);
    std::vector<int> channels;
    for (int i = 1; i <= 150; ++i) {
        const int cid = openModbusChannel(REAL_PLC);
        ASSERT_GE(cid, 0) << "channel " << i;
        channels.push_back(cid);
    }
    EXPECT_EQ(std::set<int>(channels.begin(), channels.end()).size(), channels.size());
    EXPECT_EQ(std::count(channels.begin(), channels.end(), cid_), 0);  // 151 taken at once
    for (const int cid : {cid_, channels.front(), channels[70], channels.back()}) {
        uint16_t value = 0;
        EXPECT_EQ(IeMBreadData(cid, 7, 2, &value), 0) << "channel " << cid;
        EXPECT_EQ(value, pattern(7));
    }
    const int given = channels[100];
    ASSERT_EQ(IeMdbClose(given), 0);
    channels[100] = openModbusChannel(REAL_PLC);
    EXPECT_EQ(channels[100], given);

    // 151 channels are open: a limit there refuses the next, a channel given back serves it.
    ASSERT_EQ(modbus_set_node_limit(151), 0);
    EXPECT_EQ(IeMdbChannelLimit(), 151);
    EXPECT_EQ(openModbusChannel(REAL_PLC), IE_CHANNEL_TABLE_FULL);
    ASSERT_EQ(IeMdbClose(channels.back()), 0);
    channels.back() = openModbusChannel(REAL_PLC);
    EXPECT_GE(channels.back(), 0);
    EXPECT_EQ(openModbusChannel(REAL_PLC), IE_CHANNEL_TABLE_FULL);
    EXPECT_EQ(modbus_set_node_limit(-1), MB_FAILED);

    // Without a limit of its own the table stops at the process's descriptor limit.
    ASSERT_EQ(modbus_set_node_limit(0), 0);
    ASSERT_TRUE(limits.lowerDescriptors(120));
    EXPECT_EQ(IeMdbChannelLimit(), 120);
    EXPECT_EQ(openModbusChannel(REAL_PLC_IP), IE_CHANNEL_TABLE_FULL);
    for (int cid : channels) EXPECT_EQ(IeMdbClose(cid), 0);
}

// Openings from many threads at once, across the table's growth, get distinct channels.
TEST_F(RealServer, ChannelsOpenedAtOnceAreDistinct) {
    std::mutex mutex;
    std::vector<int> channels;
    std::vector<std::thread> threads;
    for (int t = 0; t < 9; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                const int cid = openModbusChannel(REAL_PLC);
                std::lock_guard<std::mutex> lock(mutex);
                channels.push_back(cid);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::set<int> distinct(channels.begin(), channels.end());
    EXPECT_EQ(distinct.size(), 135u);
    EXPECT_EQ(distinct.count(cid_), 0u);
    EXPECT_GE(*distinct.begin(), 0);
    for (int cid : channels) {
        uint16_t value = 0;
        EXPECT_EQ(IeMBreadData(cid, 9, 2, &value), 0) << "channel " << cid;
        EXPECT_EQ(value, pattern(9));
        IeMdbClose(cid);
    }
}

// A request of function 3 on a plain socket, and the register values of its reply.
std::vector<uint16_t> rawRead(int fd, uint16_t transactionId, int first, int quantity) {
    const uint8_t request[12] = {static_cast<uint8_t>(transactionId >> 8),
                                 static_cast<uint8_t>(transactionId & 0xFF),
                                 0,
                                 0,
                                 0,
                                 6,
                                 1,
                                 FC_READ,
                                 0,
                                 static_cast<uint8_t>(first),
                                 0,
                                 static_cast<uint8_t>(quantity)};
    std::vector<uint16_t> values;
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) return values;
    uint8_t reply[9 + 2 * MB_MAX_READ_REGISTERS];
    const size_t expected = 9 + 2 * static_cast<size_t>(quantity);
    if (recv(fd, reply, expected, MSG_WAITALL) != static_cast<ssize_t>(expected)) return values;
    if (reply[0] != request[0] || reply[1] != request[1] || reply[7] != FC_READ) return values;
    for (int i = 0; i < quantity; ++i)
        values.push_back(static_cast<uint16_t>(reply[9 + 2 * i] << 8 | reply[10 + 2 * i]));
    return values;
}

// The listening side of the tests' own peers: one node listens, a client's connection is
// accepted into a node of its own, and an accepted node whose peer went away is freed
// again.
TEST(ModbusListeningSide, AcceptsServesAndFreesAcceptedNodes) {
    VEXLOR_REQUIRE_TEST_NAMESPACE();
    ModbusListener listener;
    ASSERT_TRUE(listener.listen(REFUSING_PLC_IP, 502));

    std::atomic<int> dropped{0};
    std::vector<int> served;
    std::thread server([&] {
        for (int round = 0; round < 6 && served.size() < 2; ++round) {
            int nd = -1;
            uint8_t frame[MB_TCP_RECV_BUFFER_SIZE];
            uint16_t transactionId = 0;
            const int length = listener.receive(nd, frame, transactionId, 5000);
            if (length != 6 || frame[1] != FC_READ) {
                ++dropped;
                continue;
            }
            const int first = frame[2] << 8 | frame[3];
            const int quantity = frame[4] << 8 | frame[5];
            uint8_t reply[3 + 2 * MB_MAX_READ_REGISTERS] = {frame[0], FC_READ,
                                                            static_cast<uint8_t>(2 * quantity)};
            for (int i = 0; i < quantity; ++i) {
                reply[3 + 2 * i] = static_cast<uint8_t>(pattern(first + i) >> 8);
                reply[4 + 2 * i] = static_cast<uint8_t>(pattern(first + i) & 0xFF);
            }
            listener.reply(nd, reply, static_cast<size_t>(3 + 2 * quantity), transactionId);
            served.push_back(nd);
        }
    });

    const int firstClient = connectTcp(REFUSING_PLC_IP, 502);
    ASSERT_GE(firstClient, 0);
    EXPECT_THAT(rawRead(firstClient, 0x1234, 7, 2), ElementsAre(pattern(7), pattern(8)));
    close(firstClient);
    for (int i = 0; i < 200 && dropped == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dropped, 1);
    const int secondClient = connectTcp(REFUSING_PLC_IP, 502);
    ASSERT_GE(secondClient, 0);
    EXPECT_THAT(rawRead(secondClient, 0xFFFF, 9, 1), ElementsAre(pattern(9)));
    server.join();
    close(secondClient);

    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0], served[1]) << "the first accepted node was not freed";
    EXPECT_NE(served[0], 0) << "a connection was served on the listening node";
}

}  // namespace
