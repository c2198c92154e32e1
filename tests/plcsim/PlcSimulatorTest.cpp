// The simulator seen from the wire: a raw Snap7 client and a libmodbus client
// find the memory where the library's connections look for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/s7/S7Client.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "ModbusTestClient.h"
#include "PlcSimulator.h"
#include "S7TestServer.h"
#include "TempParamFile.h"

namespace {

using plcsim_test::dataFile;
using plcsim_test::ModbusTestClient;
using plcsim_test::TempParamFile;
using VexlorSim::PlcSimulator;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two loopback addresses, so that each protocol has an endpoint of its own on its standard port;
// on Linux the whole 127 network is local without any setup.
const char* const s7Address = "127.0.0.11";  // plc-s7-1
const char* const mbAddress = "127.0.0.20";  // plc-mb-1

// The host-order image of 16-bit words, as the library's Modbus buffer holds them.
std::vector<uint8_t> imageOf(const std::vector<uint16_t>& words) {
    // The copy keeps the byte order of the host: on a little-endian machine the word 0x1234
    // becomes the bytes 0x34, 0x12. Expected values built here therefore hold on either kind of
    // host.
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The cast drops the fraction of a millisecond, so a result of at least 300 means that 300 ms have
// really passed.
long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// What one S7 file must give: the size in bytes by data-block number, and where the checksum lies,
// its offset counted from the start of the block and not of the header's copy.
struct S7Case {
    const char* file;
    std::map<uint16_t, size_t> dataBlocks;
    uint16_t checksumBlock;
    int checksumOffset;
    std::vector<uint8_t> checksumBytes;
};

// The sizes are worked out by hand, not taken from the layout under test. Block mode multiplies: 3
// devices x 8 bytes give DB1 its 24. Device mode adds the block's offset in the device: 10 + 8 =
// 18 for the header, 64 + 4 = 68 for dev1 and dev2.
const std::vector<S7Case> s7Cases = {
    // Block mode: 36 x 2 devices, 2 x 2 devices, and the header class's block built
    // when 3 devices exist, the header (address 2) at 16, its _checksum at 4.
    {"sim_s7_block.vexlorparam", {{1, 24}, {2, 72}, {3, 4}}, 1, 20, {0xDE, 0xAD, 0xBE, 0xEF}},
    // Device mode: header device DB1 holds hdrBlk at 10; dev1 and dev2 hold Config
    // at 64 + 4; _checksum at 10 + 4.
    {"sim_s7_device.vexlorparam", {{1, 18}, {5, 68}, {6, 68}}, 1, 14, {0x12, 0x34, 0x56, 0x78}},
};

TEST(PlcSimulatorS7, ServesEachDataBlockWholeWithTheChecksumBigEndian) {
    for (const S7Case& c : s7Cases) {
        SCOPED_TRACE(c.file);
        PlcSimulator simulator(dataFile(c.file), s7Address);
        // The layout is complete after construction, before any server runs.
        EXPECT_EQ(simulator.getLayout().getDataBlocks(), c.dataBlocks);
        ASSERT_NO_THROW(simulator.start());
        vexlor_test::S7TestClient client;
        ASSERT_EQ(client.connect(s7Address, 0, 2), 0);

        for (const auto& block : c.dataBlocks) {
            std::vector<uint8_t> bytes(block.second + 1);
            const int size = static_cast<int>(block.second);
            EXPECT_EQ(client.dbRead(block.first, 0, size, bytes.data()), 0) << "DB" << block.first;
            // The read starts on the last byte and asks for two, for DB3 offset 3 of 4 bytes.
            // Together with the full read above it proves the size exact, neither short nor
            // padded.
            EXPECT_NE(client.dbRead(block.first, size - 1, 2, bytes.data()), 0)
                << "read past the end of DB" << block.first;
        }
        std::vector<uint8_t> checksum(4);
        ASSERT_EQ(client.dbRead(c.checksumBlock, c.checksumOffset, 4, checksum.data()), 0);
        EXPECT_EQ(checksum, c.checksumBytes);
        // The same bytes through the simulator's own accessor, which must agree with what the wire
        // gives.
        EXPECT_EQ(simulator.read(c.checksumBlock, c.checksumOffset, 4), c.checksumBytes);

        uint8_t byte = 0;
        EXPECT_NE(client.dbRead(99, 0, 1, &byte), 0) << "a data block the file does not name";
    }
}

// What one Modbus file must give. All positions are register numbers, so byte addresses of the
// parameter file are halved: the base address 1000 becomes register 500.
struct ModbusCase {
    const char* file;
    size_t registerCount;
    int baseRegister;
    int checksumRegister;
    std::vector<uint16_t> checksumWords;
};

// The count is the larger of what the data and the base register need. Block mode ends at byte
// 2000 + 12 = 2012, so 1006 registers. In device mode the data ends at byte 200 + 8 + 4 = 212,
// only 106 registers, but base register 500 must be readable, so 501 are served.
const std::vector<ModbusCase> modbusCases = {
    // Block mode: hdrBlk at byte 2000 holds 3 devices' copies (12 bytes), the
    // header's copy at 8: registers 1004 and 1005, low word first.
    {"sim_mb_block.vexlorparam", 1006, 100, 1004, {0xBABE, 0xCAFE}},
    // Device mode: the header device at byte 0 holds hdrBlk at 6; dev2 at 200 holds
    // Setting at 8 + 4, up to register 105; the base address 1000 asks for 500.
    {"sim_mb_device.vexlorparam", 501, 500, 3, {0xEF12, 0xABCD}},
};

TEST(PlcSimulatorModbus, ServesTheRegistersWithTheChecksumLowWordFirst) {
    for (const ModbusCase& c : modbusCases) {
        SCOPED_TRACE(c.file);
        PlcSimulator simulator(dataFile(c.file), mbAddress);
        EXPECT_EQ(simulator.getLayout().getRegisterCount(), c.registerCount);
        ASSERT_NO_THROW(simulator.start());
        ModbusTestClient client(mbAddress);
        ASSERT_TRUE(client.connect());

        EXPECT_EQ(client.read(c.checksumRegister, 2), c.checksumWords);
        EXPECT_EQ(client.read(c.baseRegister, 1).size(), 1u) << "the opening's test read";
        const int last = static_cast<int>(c.registerCount) - 1;
        EXPECT_EQ(client.read(last, 1).size(), 1u);
        // An empty result is the client's sign of a failed read. The first register asked for
        // exists and the second does not, so the request is refused as a whole.
        EXPECT_TRUE(client.read(last, 2).empty()) << "a register past the served ones";
        // Uses the same connection as the refused read, which shows that a refusal does not drop
        // the client.
        EXPECT_EQ(client.read(0, 1).size(), 1u) << "the client stays served after a refusal";
    }
}

TEST(PlcSimulatorS7, PokedBytesReachTheClientAndWrittenBytesTheSimulator) {
    PlcSimulator simulator(dataFile("sim_s7_block.vexlorparam"), s7Address);
    simulator.start();
    vexlor_test::S7TestClient client;
    ASSERT_EQ(client.connect(s7Address, 0, 2), 0);

    // dev2's copy of Acq starts at 36.
    simulator.poke(2, 36, {0x3F, 0x80, 0x00, 0x00});
    // The bytes must arrive in the order they were poked: S7 memory is kept as the wire has it,
    // with no swapping for the host.
    std::vector<uint8_t> read(4);
    ASSERT_EQ(client.dbRead(2, 36, 4, read.data()), 0);
    EXPECT_EQ(read, (std::vector<uint8_t>{0x3F, 0x80, 0x00, 0x00}));

    std::vector<uint8_t> written = {0xAA, 0xBB};
    // DB3 holds 2 bytes for each of 2 devices, so offset 2 is the second device's copy; the first
    // two bytes must stay zero.
    ASSERT_EQ(client.dbWrite(3, 2, 2, written.data()), 0);
    EXPECT_EQ(simulator.read(3, 0, 4), (std::vector<uint8_t>{0, 0, 0xAA, 0xBB}));

    // Byte 3 exists and byte 4 does not. The read after it shows that the refused write left no
    // part behind, not even in the byte that would have fitted.
    EXPECT_NE(client.dbWrite(3, 3, 2, written.data()), 0) << "a write past the end";
    EXPECT_EQ(simulator.read(3, 0, 4), (std::vector<uint8_t>{0, 0, 0xAA, 0xBB}));
    // The simulator's own accessors keep the same limits as the wire: no bytes past the end, no
    // data block the file does not name, and no register access on an S7 memory.
    EXPECT_THROW(simulator.poke(3, 3, {1, 2}), Vexlor::VexlorException);
    EXPECT_THROW(simulator.read(4, 0, 1), Vexlor::VexlorException);
    EXPECT_THROW(simulator.readRegisters(0, 1), Vexlor::VexlorException);
}

TEST(PlcSimulatorModbus, BytesAreTheHostOrderImageOfTheRegisters) {
    PlcSimulator simulator(dataFile("sim_mb_block.vexlorparam"), mbAddress);
    simulator.start();
    ModbusTestClient client(mbAddress);
    ASSERT_TRUE(client.connect());

    // dev2's copy of Acq: byte 1000 + 20, register 510.
    simulator.poke(1000, 20, imageOf({0x1234, 0x5678}));
    // Area 1000 is the block's byte address and 20 the offset in it: byte 1020 is register 510.
    // Client and simulator must read the same words from it.
    EXPECT_EQ(client.read(510, 2), (std::vector<uint16_t>{0x1234, 0x5678}));
    EXPECT_EQ(simulator.readRegisters(510, 2), (std::vector<uint16_t>{0x1234, 0x5678}));

    ASSERT_TRUE(client.write(552, {0xBEEF}));
    // Register 552 is byte 1104, that is area 1100 with offset 4. The write comes from the client
    // here, so this checks the opposite direction.
    EXPECT_EQ(simulator.read(1100, 4, 2), imageOf({0xBEEF}));
    simulator.pokeRegisters(553, {0x0102});
    // Reads both neighbours at once: the word poked into register 553 must leave the client's word
    // in 552 as it was.
    EXPECT_EQ(client.read(552, 2), (std::vector<uint16_t>{0xBEEF, 0x0102}));

    // The memory ends after byte 2011. Two bytes from 2010 + 1 would need byte 2012, just as two
    // words from register 1005, the last one, would need register 1006.
    EXPECT_THROW(simulator.poke(2010, 1, {1, 2}), Vexlor::VexlorException);
    EXPECT_THROW(simulator.pokeRegisters(1005, {1, 2}), Vexlor::VexlorException);
}

TEST(PlcSimulatorModbus, ServesSeveralClientsAtOnce) {
    PlcSimulator simulator(dataFile("sim_mb_block.vexlorparam"), mbAddress);
    simulator.start();
    ModbusTestClient reader(mbAddress);
    ModbusTestClient writer(mbAddress);
    ASSERT_TRUE(reader.connect());
    ASSERT_TRUE(writer.connect());
    // Each value is written on one connection and read back on the other, so a server that kept
    // memory per client would fail at once. The last value, 4, stays in register 500 for the
    // checks below.
    for (uint16_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(writer.write(500, {i}));
        EXPECT_EQ(reader.read(500, 1), std::vector<uint16_t>{i});
    }
    {
        // The inner scope ends this client while reader and writer stay connected, which the next
        // read relies on.
        ModbusTestClient third(mbAddress);
        ASSERT_TRUE(third.connect());
        EXPECT_EQ(third.read(1004, 2), (std::vector<uint16_t>{0xBABE, 0xCAFE}));
    }
    // A client gone does not disturb the others.
    EXPECT_EQ(reader.read(500, 1), std::vector<uint16_t>{4});
    // Far more clients than a plant's few: each is served, none is turned away.
    std::vector<std::unique_ptr<ModbusTestClient>> many;
    // All hundred connections are kept open together. They are held by pointer because
    // ModbusTestClient cannot be copied and the vector has to grow.
    for (int k = 0; k < 100; ++k) {
        many.push_back(std::make_unique<ModbusTestClient>(mbAddress));
        ASSERT_TRUE(many.back()->connect()) << "client " << k;
    }
    // The reads begin only after the last connection is up, so each client is answered while the
    // other ninety-nine are still open.
    for (size_t k = 0; k < many.size(); ++k)
        EXPECT_EQ(many[k]->read(500, 1), std::vector<uint16_t>{4}) << "client " << k;
}

TEST(PlcSimulator, StopsAndServesTheSameMemoryAgain) {
    struct Case {
        const char* file;
        const char* address;
    };
    for (const Case& c : {Case{"sim_s7_device.vexlorparam", s7Address},
                          Case{"sim_mb_device.vexlorparam", mbAddress}}) {
        SCOPED_TRACE(c.file);
        PlcSimulator simulator(dataFile(c.file), c.address);
        const bool s7 = simulator.getLayout().getProtocol() == VexlorSim::Protocol::S7;
        // Opens a fresh client on each call, so the result tells whether the simulator accepts and
        // answers new clients, not whether an old connection survived. A refused connection and a
        // failed read both give false.
        const auto reads = [&](std::vector<uint8_t>* bytes) {
            if (s7) {
                vexlor_test::S7TestClient client;
                if (client.connect(c.address, 0, 2) != 0) return false;
                bytes->resize(2);
                return client.dbRead(5, 40, 2, bytes->data()) == 0;
            }
            ModbusTestClient client(c.address);
            if (!client.connect()) return false;
            // Register 54 is byte 108: dev1 at 100 and its Setting at 8, the same place the poke
            // below addresses as area 100, offset 8.
            const std::vector<uint16_t> words = client.read(54, 1);  // dev1's Setting
            *bytes = imageOf(words);
            return !words.empty();
        };
        const uint64_t area = s7 ? 5 : 100;
        const uint64_t offset = s7 ? 40 : 8;
        // Poked before the first start: the memory belongs to the simulator object and not to the
        // running server, so it can be filled beforehand and must outlast a stop.
        simulator.poke(area, offset, {0x5A, 0xA5});

        std::vector<uint8_t> bytes;
        simulator.start();
        ASSERT_TRUE(reads(&bytes));
        simulator.stop();
        EXPECT_FALSE(simulator.isRunning());
        // Guards the restart check below: if the old server still answered, the second start would
        // prove nothing.
        EXPECT_FALSE(reads(&bytes)) << "still served after stop";
        ASSERT_NO_THROW(simulator.start());
        EXPECT_TRUE(simulator.isRunning());
        ASSERT_TRUE(reads(&bytes));
        // These bytes come from the read after the restart, which had to succeed to get here, so
        // the poked value was kept through stop and start.
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0x5A, 0xA5}));
    }
}

TEST(PlcSimulator, DelaysEveryReply) {
    const milliseconds delay(300);
    {
        PlcSimulator simulator(dataFile("sim_s7_block.vexlorparam"), s7Address);
        simulator.start();
        vexlor_test::S7TestClient client;
        ASSERT_EQ(client.connect(s7Address, 0, 2), 0);
        // Set only once the client is connected: the timed requests alone are measured, and the
        // delay must take effect on a simulator that is already running.
        simulator.setReplyDelay(delay);
        uint8_t bytes[4] = {};
        auto start = Clock::now();
        ASSERT_EQ(client.dbRead(1, 20, 4, bytes), 0);
        EXPECT_GE(elapsedMs(start), delay.count());
        // A loose ceiling for slow machines; it only catches a reply that hangs or a delay applied
        // many times over.
        EXPECT_LT(elapsedMs(start), 5000);
        // The clock starts afresh, so that the write has to wait out a delay of its own and cannot
        // borrow the time of the read.
        start = Clock::now();
        ASSERT_EQ(client.dbWrite(3, 0, 2, bytes), 0);
        EXPECT_GE(elapsedMs(start), delay.count());
    }
    PlcSimulator simulator(dataFile("sim_mb_block.vexlorparam"), mbAddress);
    simulator.start();
    ModbusTestClient client(mbAddress);
    ASSERT_TRUE(client.connect());
    simulator.setReplyDelay(delay);
    auto start = Clock::now();
    ASSERT_EQ(client.read(1004, 2).size(), 2u);
    EXPECT_GE(elapsedMs(start), delay.count());
    EXPECT_LT(elapsedMs(start), 5000);
    start = Clock::now();
    ASSERT_TRUE(client.write(500, {1}));
    EXPECT_GE(elapsedMs(start), delay.count());
}

// Four read requests sent at once on a raw socket; the seconds until their four replies
// are in, each of which must carry its request's transaction id in order.
double pipelinedReadSeconds(const char* address) {
    // A raw socket, because the Modbus test client returns the registers from each read and so
    // cannot have a second request under way before the first is answered.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(502);
    inet_pton(AF_INET, address, &peer.sin_addr);
    // A negative result means failure, and the caller checks for more than 0 before it compares
    // times.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> frames;
    // Each frame has 12 bytes: transaction id, protocol 0, length 6, unit 1, function 3, first
    // register and count. Request 3, for example, reads registers 30 and 31. The ids differ so
    // that the replies can be matched.
    for (uint8_t id = 1; id <= 4; ++id)
        frames.insert(frames.end(),
                      {0, id, 0, 0, 0, 6, 1, 3, 0, static_cast<uint8_t>(id * 10), 0, 2});
    const auto start = Clock::now();
    // All 48 bytes leave in one call, so the requests are queued at the simulator together; a
    // partial send counts as failure.
    bool inOrder = send(fd, frames.data(), frames.size(), 0) == static_cast<ssize_t>(frames.size());
    for (uint8_t id = 1; id <= 4 && inOrder; ++id) {
        // A good reply is 7 header bytes, the function, a byte count of 4 and two registers: 13
        // bytes. An exception reply would carry 0x83 in place of function 3 and so fail the check
        // below.
        uint8_t reply[13];
        size_t got = 0;
        // TCP may deliver a reply in pieces, or several at once, so exactly one reply's length is
        // collected. A closed connection or an error leaves it short, which the length check turns
        // into failure.
        while (got < sizeof reply) {
            const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        inOrder = got == sizeof reply && reply[1] == id && reply[7] == 3;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return inOrder ? seconds : -1;
}

// Modbus transactions side by side up to the depth, each after the delay; further ones
// wait their turn: four requests at depth 4 take one delay, at depth 1 four.
TEST(PlcSimulator, ServesModbusTransactionsSideBySideUpToItsDepth) {
    const milliseconds delay(150);
    for (const int depth : {4, 1}) {
        SCOPED_TRACE(depth);
        PlcSimulator simulator(dataFile("sim_mb_block.vexlorparam"), mbAddress);
        simulator.setReplyDelay(delay);
        simulator.setDepth(depth);
        simulator.start();
        const double seconds = pipelinedReadSeconds(mbAddress);
        ASSERT_GT(seconds, 0) << "replies missing or out of order";
        // The least possible time: one delay of 0.15 s when all four are served together, 4 x 0.15
        // = 0.6 s when they take turns.
        EXPECT_GE(seconds, 0.15 * (depth == 4 ? 1 : 4));
        // At depth 4 the limit of 0.45 s lies well under the 0.6 s that serving in turn would
        // need, so it tells the two apart with room for a slow machine.
        EXPECT_LT(seconds, depth == 4 ? 0.45 : 5.0);
    }
    PlcSimulator s7(dataFile("sim_s7_block.vexlorparam"), s7Address);
    // Depth belongs to Modbus alone, and an S7 simulator refuses it. The text parser below reports
    // a bad value with another exception type, std::invalid_argument.
    EXPECT_THROW(s7.setDepth(2), Vexlor::VexlorException);
    EXPECT_THROW(PlcSimulator::whichDepth("17"), std::invalid_argument);
}

// Above one job the simulator serves S7 itself: the jobs it grants side by side, each
// after the delay, multi-item reads and writes exact, an item it cannot serve refused alone.
TEST(PlcSimulator, ServesS7JobsSideBySideUpToTheJobsItGrants) {
    using namespace Vexlor;
    PlcSimulator simulator(dataFile("sim_s7_block.vexlorparam"), s7Address);  // DB2: 72 bytes
    // Jobs and PDU size are given before the start, since a client agrees on both with the
    // simulator when it connects.
    simulator.setJobs(4);
    simulator.setPduSize(240);
    simulator.start();
    std::vector<uint8_t> pattern(72);
    // The factor 7 is odd, so the 72 values are all different even after wrapping at 256 (index 37
    // gives 260, stored as 4). A shifted or swapped piece of a reply would show.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    simulator.poke(2, 0, pattern);
    S7Client client;
    S7Settings settings;
    settings.host = s7Address;
    ASSERT_EQ(client.connect(settings), S7_OK) << client.lastReason();
    EXPECT_EQ(client.pduSize(), 240);
    EXPECT_EQ(client.jobs(), 4);

    // Eight areas of 72 bytes, two to a reply of 240: four jobs, served side by side.
    simulator.setReplyDelay(milliseconds(150));
    // The filler differs from the pattern, so an area that was never filled cannot pass for one
    // that was read.
    std::vector<std::vector<uint8_t>> bytes(9, std::vector<uint8_t>(72, 0xEE));
    std::vector<S7Client::Area> areas(9);
    // The fifth area, index 4, asks for DB9, which the file does not have; the eight others read
    // the whole of DB2. The bad item sits in the middle so that good ones must survive on both
    // sides of it.
    for (size_t k = 0; k < areas.size(); ++k)
        areas[k] = {static_cast<uint16_t>(k == 4 ? 9 : 2), 0, 72, bytes[k].data()};
    const auto start = Clock::now();
    // The call as a whole succeeds although one item is refused; the outcome of each area stands
    // in its own done and result.
    ASSERT_EQ(client.readAreas(areas.data(), areas.size()), S7_OK) << client.lastReason();
    // Four jobs side by side take about one delay of 150 ms, one after the other 600 ms; 400 lies
    // between the two.
    EXPECT_LT(elapsedMs(start), 400) << "the jobs were served one after the other";
    for (size_t k = 0; k < areas.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(areas[k].done, k != 4);
        if (k != 4) {
            EXPECT_EQ(bytes[k], pattern);
        }
    }
    EXPECT_EQ(areas[4].result, S7_CPU_REFUSED);

    simulator.setReplyDelay(milliseconds(0));
    std::vector<uint8_t> first(24, 0x11);
    std::vector<uint8_t> second(4, 0x22);
    // One call writes two data blocks in full, all 24 bytes of DB1 and all 4 of DB3. The different
    // fill bytes would reveal data put in the wrong block.
    S7Client::Area writes[2] = {{1, 0, first.size(), first.data()},
                                {3, 0, second.size(), second.data()}};
    ASSERT_EQ(client.writeAreas(writes, 2), S7_OK) << client.lastReason();
    EXPECT_EQ(simulator.read(1, 0, 24), first);
    EXPECT_EQ(simulator.read(3, 0, 4), second);
    EXPECT_THROW(PlcSimulator::whichJobs("9"), std::invalid_argument);
}

// A controller of a PDU of 240 bytes: every client gets 240, whatever it asks; Modbus
// and other sizes are refused.
TEST(PlcSimulator, GrantsThePduSizeItIsGiven) {
    PlcSimulator simulator(dataFile("sim_s7_block.vexlorparam"), s7Address);
    // The refused size must leave the simulator usable: the same object takes 240 next and serves
    // with it.
    EXPECT_THROW(simulator.setPduSize(300), Vexlor::VexlorException);
    simulator.setPduSize(240);
    simulator.start();
    vexlor_test::S7TestClient client;
    // Asked for before connecting, because the PDU size is settled while the connection is set up.
    // The client wants 960 and must be cut down to 240.
    ASSERT_EQ(client.setPduRequest(960), 0);
    ASSERT_EQ(client.connect(s7Address, 0, 2), 0);
    EXPECT_EQ(client.negotiatedPduLength(), 240);
    uint8_t bytes[4] = {};
    // The smaller size must also work in use, not only be announced.
    EXPECT_EQ(client.dbRead(1, 20, 4, bytes), 0);
    PlcSimulator modbus(dataFile("sim_mb_block.vexlorparam"), mbAddress);
    EXPECT_THROW(modbus.setPduSize(240), Vexlor::VexlorException);
    EXPECT_THROW(PlcSimulator::whichPduSize("512"), std::invalid_argument);
    EXPECT_THROW(PlcSimulator::whichDelay("-1"), std::invalid_argument);
}

TEST(PlcSimulator, StopsPromptlyWhileARequestWaitsOutItsDelay) {
    struct Case {
        const char* file;
        const char* address;
    };
    for (const Case& c : {Case{"sim_s7_block.vexlorparam", s7Address},
                          Case{"sim_mb_block.vexlorparam", mbAddress}}) {
        SCOPED_TRACE(c.file);
        PlcSimulator simulator(dataFile(c.file), c.address);
        simulator.start();
        // A minute is far beyond the limit checked below, so stop can pass only by breaking off
        // the waiting request, not by letting it finish.
        simulator.setReplyDelay(milliseconds(60000));
        // The request blocks until it is answered or cut off, so it needs a thread of its own. Its
        // result is ignored, since stop is expected to interrupt it.
        std::thread request([&] {
            if (simulator.getLayout().getProtocol() == VexlorSim::Protocol::S7) {
                vexlor_test::S7TestClient client;
                uint8_t byte = 0;
                if (client.connect(c.address, 0, 2) == 0) client.dbRead(1, 0, 1, &byte);
            } else {
                ModbusTestClient client(c.address);
                if (client.connect()) client.read(0, 1);
            }
        });
        // Gives the thread time to connect and send, so that a request is waiting when stop is
        // called.
        std::this_thread::sleep_for(milliseconds(300));
        const auto start = Clock::now();
        simulator.stop();
        // Snap7 gives up waiting for a worker after 3 s.
        EXPECT_LT(elapsedMs(start), 2500);
        // The thread uses the simulator and the case by reference, so it has to end before this
        // pass does; destroying a thread that was not joined would also end the whole test
        // program.
        request.join();
    }
}

TEST(PlcSimulator, SetChecksumPutsAnotherValueInTheHeader) {
    PlcSimulator s7(dataFile("sim_s7_block.vexlorparam"), s7Address);
    // Works on a simulator that was never started. The value goes to byte 20 of DB1 most
    // significant byte first, and the header's bytes 16 to 19 before it must remain zero.
    s7.setChecksum(0x01020304);
    EXPECT_EQ(s7.read(1, 20, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(s7.read(1, 16, 4), (std::vector<uint8_t>(4, 0))) << "the header's other bytes";

    PlcSimulator modbus(dataFile("sim_mb_block.vexlorparam"), mbAddress);
    modbus.setChecksum(0x01020304);
    // The same value in Modbus order: the low word 0x0304 in register 1004, the high word 0x0102
    // in 1005.
    EXPECT_EQ(modbus.readRegisters(1004, 2), (std::vector<uint16_t>{0x0304, 0x0102}));

    // Without a header device there is nothing to write, and nothing is.
    const TempParamFile noHeader(TempParamFile::text(
        R"(plc-brand="siemens" plc-system="step-7" protocol="block_mode" plc-model="simatic_s7-300" address="0")",
        R"(<VEXLOR-Class name="C"><Block name="B" mode="read-only" size="4" mem-size="4" address="7">)"
        R"(<R name="_checksum" format="uint32" array-dim1="1" array-dim2="1" size="4" mem-size="4" address="0" synchro="master"/>)"
        R"(</Block><Instance label="dev" address="0"/></VEXLOR-Class>)"));
    // The block does have a _checksum register, but the only instance is an ordinary device. So
    // the four bytes of DB7 stay zero, and setChecksum throws instead of writing into that
    // device's copy.
    PlcSimulator headless(noHeader.path(), s7Address);
    EXPECT_EQ(headless.read(7, 0, 4), (std::vector<uint8_t>(4, 0)));
    try {
        headless.setChecksum(1);
        ADD_FAILURE() << "setChecksum without a header";
    } catch (const Vexlor::VexlorException& e) {
        EXPECT_EQ(e.getCode(), Vexlor::PARAM_UNKNOWN_REGISTER_NAME);
    }
}

TEST(PlcSimulator, ResolvesHostNamesAndReportsAddressesItCannotServe) {
    const std::string file = dataFile("sim_s7_block.vexlorparam");
    PlcSimulator named(file, "plc-s7-2");
    // The name is resolved in the constructor, so the numeric address is known before the start.
    EXPECT_EQ(named.getAddress(), "127.0.0.12");
    EXPECT_EQ(named.describe(), "S7, 3 data blocks");
    try {
        // The ending .invalid is reserved and never resolves, so the constructor has to throw here
        // on any machine.
        PlcSimulator unknown(file, "no-such-controller.invalid");
        ADD_FAILURE() << "an unknown host name";
    } catch (const Vexlor::VexlorException& e) {
        EXPECT_EQ(e.getCode(), Vexlor::PARAM_UNKNOWN_PLC_HOSTNAME);
    }

    struct Case {
        const char* file;
        const char* address;
    };
    for (const Case& c : {Case{"sim_s7_block.vexlorparam", s7Address},
                          Case{"sim_mb_block.vexlorparam", mbAddress}}) {
        SCOPED_TRACE(c.file);
        PlcSimulator first(dataFile(c.file), c.address);
        first.start();
        PlcSimulator second(dataFile(c.file), c.address);
        // Constructing a second simulator for a served address is allowed; only start claims the
        // port and fails. After that it must not report itself as running.
        EXPECT_THROW(second.start(), Vexlor::VexlorException) << "address in use";
        EXPECT_FALSE(second.isRunning());
        // An address from the range reserved for documentation, which no machine should own. It is
        // well formed, so the constructor accepts it and the failure comes at start.
        PlcSimulator foreign(dataFile(c.file), "192.0.2.1");
        EXPECT_THROW(foreign.start(), Vexlor::VexlorException) << "not a local address";
    }
}

// One file to refuse. Both the code and a part of the message must match: several cases share
// UNEXPECTED_ERROR, and only the message shows that the file was refused for the intended reason.
struct BadFile {
    const char* what;
    std::string mapping;
    std::string classes;
    Vexlor::ErrorCode code;
    const char* message;
};

// This mapping and the Modbus one below are valid, so a case that uses them can fail only through
// its classes.
const std::string s7Mapping =
    R"(plc-brand="siemens" plc-system="step-7" protocol="block_mode" plc-model="simatic_s7-300" address="0")";
const std::string mbMapping =
    R"(plc-brand="schneider" plc-system="unity pro" protocol="block_mode" plc-model="m340" address="0")";

std::string oneClass(const std::string& block, const std::string& instances) {
    return R"(<VEXLOR-Class name="C">)" + block + instances + "</VEXLOR-Class>";
}

// Size and address are taken as text and put in unchecked, so that a case can give values out of
// range. Registers are optional, since most cases need only the block itself.
std::string block(const std::string& memSize, const std::string& address,
                  const std::string& registers = "") {
    return R"(<Block name="B" mode="read-only" size="1" mem-size=")" + memSize + R"(" address=")" +
           address + R"(">)" + registers + "</Block>";
}

// Addresses 0 and 1 fill a block-mode buffer of two copies without a gap, so these instances are
// never the cause of a refusal.
const std::string twoDevices =
    R"(<Instance label="a" address="0"/><Instance label="b" address="1"/>)";

TEST(PlcSimulator, RefusesFilesItCannotServe) {
    // Some limits in numbers: device b at address 2 would start at byte 8, the end of a buffer of
    // 2 x 4 bytes; two copies of 40000 bytes make 80000, over 65535; a 4-byte _checksum at offset
    // 2 would end at byte 6 of a 4-byte block.
    const std::vector<BadFile> cases = {
        {"NI controller",
         R"(plc-brand="ni" plc-system="labview" protocol="block_mode" plc-model="compact_rio" address="0")",
         oneClass(block("4", "1"), twoDevices), Vexlor::UNEXPECTED_ERROR, "NI-Devices"},
        {"unknown system",
         R"(plc-brand="siemens" plc-system="step-8" protocol="block_mode" plc-model="simatic_s7-300" address="0")",
         oneClass(block("4", "1"), twoDevices), Vexlor::DATA_UNKNOWN_PLC_SYSTEM, "step-8"},
        {"block-mode device outside the buffer", s7Mapping,
         oneClass(block("4", "1"),
                  R"(<Instance label="a" address="0"/><Instance label="b" address="2"/>)"),
         Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, "device b"},
        {"S7 data block over 65535 bytes", s7Mapping, oneClass(block("40000", "1"), twoDevices),
         Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, "mem-size 40000"},
        {"S7 data-block number over 65535", s7Mapping, oneClass(block("4", "65536"), twoDevices),
         Vexlor::UNEXPECTED_ERROR, "65536"},
        {"_checksum outside its block", s7Mapping,
         oneClass(
             block(
                 "4", "1",
                 R"(<R name="_checksum" format="uint32" array-dim1="1" array-dim2="1" size="4" mem-size="4" address="2" synchro="master"/>)"),
             R"(<Instance label="VexlorHeader" address="0"/>)"),
         Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, "_checksum"},
        {"Modbus memory past the last register", mbMapping,
         oneClass(block("2000", "70000"), twoDevices), Vexlor::UNEXPECTED_ERROR, "from 0 to 65535"},
        {"class without instances", s7Mapping, oneClass(block("4", "1"), ""),
         Vexlor::UNEXPECTED_ERROR, "did not find a match"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        const TempParamFile file(TempParamFile::text(c.mapping, c.classes));
        try {
            // The constructor itself must refuse the file, so nothing is ever served and the S7
            // address does for the Modbus case too.
            PlcSimulator simulator(file.path(), s7Address);
            ADD_FAILURE() << "accepted";
        } catch (const Vexlor::VexlorException& e) {
            // On a mismatch the full message is printed, which tells what the simulator objected
            // to instead.
            EXPECT_EQ(e.getCode(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // No address is given here, so the missing file alone has to cause the exception.
    EXPECT_THROW(PlcSimulator(dataFile("no_such_file.vexlorparam")), Vexlor::VexlorException);
}

}  // namespace
