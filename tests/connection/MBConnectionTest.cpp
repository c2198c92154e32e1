/*
 * Drives a controller's Modbus connection against a libmodbus server and checks both sides: what
 * the call returns or throws, and which requests the server saw. Transfers name an area and an
 * offset in bytes, and the register is their sum halved. The tests cover opening and moving data,
 * refusals of bad arguments, a full channel table, a server that goes away and diagnostics. A test
 * that expects no traffic clears the server's request list first, since opening a link leaves
 * requests of its own there.
 */
#include <LibmodbusServer.h>
#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/MBConnection.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ModbusChannel.h"
#include "ConnectionTestSupport.h"

using namespace Vexlor;
using namespace Vexlor::Protocol;
using namespace vexlor_test;

namespace {

// conn_mb.vexlorparam maps its memory from byte 40: the test read of an opening
// asks for register 20.
constexpr uint16_t BASE_REGISTER = 20;

class MBConnectionTest : public ControllerTest {
protected:
    void startServer() {
        // Each register gets a value that follows from its number, so a read from the wrong place
        // shows up as wrong data.
        server_.fillPattern();
        ASSERT_TRUE(server_.start(REAL_PLC_IP));
    }

    PLC* plc() { return controller(REAL_PLC, "conn_mb.vexlorparam"); }

    static std::vector<uint8_t> patternImage(int first, int registers) {
        // A register takes two bytes of the image, so register first + i lands at byte 2 * i.
        std::vector<uint8_t> image(2 * registers);
        for (int i = 0; i < registers; ++i)
            imageOfRegister(LibmodbusServer::registerPattern(first + i), &image[2 * i]);
        return image;
    }

    // As a member it outlives TearDown, so the service is deleted before the server is destroyed.
    LibmodbusServer server_;
};

}  // namespace

TEST_F(MBConnectionTest, OpensTwoChannelsAndMovesRegisters) {
    startServer();
    // The log checks below need these topics on; the fixture puts the saved masks back afterwards.
    Log::topics_ = RECV | SEND | DATA;
    PLC* controller = plc();
    Connection* conn = controller->getConnection();

    ASSERT_TRUE(conn->enable(controller, true));
    // One test read for each of the two channels: function 3 reads holding registers, here a
    // single one.
    const std::vector<ModbusRequest> opening = server_.requests();
    ASSERT_EQ(opening.size(), 2u);
    for (const ModbusRequest& request : opening) {
        EXPECT_EQ(request.function, 3);
        EXPECT_EQ(request.address, BASE_REGISTER);
        EXPECT_EQ(request.quantity, 1);
    }

    // Block at byte 100, the copy of the device at index 3 of a 20-byte block.
    std::vector<uint8_t> buffer(20);
    // Byte 100 + 60 = 160 is register 80, and 20 bytes are 10 registers, hence patternImage(80,
    // 10).
    const std::string err =
        stderrOf([&] { EXPECT_EQ(conn->readData(controller, 100, 60, 20, buffer.data()), 0); });
    EXPECT_EQ(buffer, patternImage(80, 10));
    EXPECT_TRUE(contains(err, "Read data, address: %MW80, byte-size: 20"));

    // An odd offset rounds down to the register that holds it.
    std::vector<uint8_t> sent = {0x12, 0x34, 0x56, 0x78};
    // The copy shows that writeData leaves the caller's buffer as it was, and serves as the
    // expected value for the registers.
    const std::vector<uint8_t> kept = sent;
    // 100 + 61 = 161 halves to register 80. Four bytes fill registers 80 and 81, so 82 must still
    // hold its pattern.
    const std::string sendErr =
        stderrOf([&] { EXPECT_EQ(conn->writeData(controller, 100, 61, 4, sent.data()), 0); });
    EXPECT_EQ(sent, kept);
    EXPECT_EQ(server_.reg(80), registerFromImage(&kept[0], 2));
    EXPECT_EQ(server_.reg(81), registerFromImage(&kept[2], 2));
    EXPECT_EQ(server_.reg(82), LibmodbusServer::registerPattern(82));
    EXPECT_TRUE(contains(sendErr, "Write data, address: %MW80, byte-size: 4"));

    conn->disable(controller);
    EXPECT_FALSE(conn->isConnected());
}

// An odd offset is rounded down, but an odd area address is an error, for reads and writes alike;
// the message ends with the address.
TEST_F(MBConnectionTest, OddAreaAddressIsRefusedWithoutTraffic) {
    startServer();
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    uint8_t buffer[4] = {};
    using Transfer = std::function<void()>;
    const std::vector<Transfer> transfers = {
        [&] { conn->readData(controller, 101, 0, 4, buffer); },
        [&] { conn->writeData(controller, 101, 0, 4, buffer); },
    };

    // Refused on a disabled connection and on an open one alike.
    for (bool open : {false, true}) {
        if (open) {
            ASSERT_TRUE(conn->enable(controller, true));
        }
        // Cleared after enable, so that the test reads of the opening do not count as traffic of
        // the refused transfers.
        server_.clearRequests();
        for (const Transfer& transfer : transfers) {
            try {
                transfer();
                FAIL() << "an odd area address was accepted";
            } catch (const VexlorException& ex) {
                EXPECT_EQ(ex.getCode(), PARAM_INCORRECT_BLOCK_ADDRESS);
                EXPECT_TRUE(endsWith(ex.getMessage(), ": 101")) << ex.getMessage();
            }
        }
        EXPECT_TRUE(server_.requests().empty());
    }
}

TEST_F(MBConnectionTest, DisabledConnectionReadsNothing) {
    startServer();
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    server_.clearRequests();
    // The filler 0xEE shows whether the read touched the buffer. The return value cannot: it is 0
    // here too, as for a read that moved data.
    std::vector<uint8_t> buffer(8, 0xEE);
    EXPECT_EQ(conn->readData(controller, 100, 0, 8, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(MBConnectionTest, FailedOpeningKeepsNoChannel) {
    startServer();
    PLC* controller = plc();
    Connection* conn = controller->getConnection();  // makes the layer's table
    // A limit of 64 with one channel left: the read channel opens, the write channel cannot.
    ASSERT_EQ(modbus_set_node_limit(64), 0);
    // The channels are opened directly in the layer, past the connection, and kept so that they
    // can be closed at the end.
    std::vector<int> taken;
    for (int i = 0; i < 63; ++i) {
        const int cid = openModbusChannel(REAL_PLC_IP);
        ASSERT_GE(cid, 0) << "channel " << i;
        taken.push_back(cid);
    }
    // A failed opening is reported by the return value and getFailureReason, not by an exception.
    EXPECT_FALSE(conn->enable(controller, true));
    EXPECT_FALSE(conn->isConnected());
    EXPECT_EQ(conn->getFailureReason(),
              "the Modbus channel table is full: 64 channels open at most");

    // The read channel went back to the table.
    const int last = openModbusChannel(REAL_PLC_IP);
    // An EXPECT, so that a failure still reaches the closing loop. With 63 taken, this channel is
    // the 64th, and the next one must be refused; had the failed opening kept its read channel,
    // this one would already find the table full.
    EXPECT_GE(last, 0);
    if (last >= 0) taken.push_back(last);
    EXPECT_EQ(openModbusChannel(REAL_PLC_IP), IE_CHANNEL_TABLE_FULL);
    // The channel table is shared by the whole process, so channels left open here would take room
    // from later tests.
    for (int cid : taken) IeMdbClose(cid);
    modbus_set_node_limit(0);
}

TEST_F(MBConnectionTest, LostServerRaisesModbusErrorAndClosesTheLink) {
    startServer();
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    ASSERT_TRUE(conn->enable(controller, true));
    // Stopped only after the opening succeeded, so the failure meets a link that was already up.
    server_.stop();

    uint8_t buffer[4] = {};
    try {
        conn->readData(controller, 100, 0, 4, buffer);
        FAIL() << "a read from a stopped server succeeded";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        // The layer's text, then what the system said.
        const std::string message = ex.getMessage();
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(message.rfind("Unexpected error:  ModBus Error: [RFC lib.] PLC communication "
                                "broken (",
                                0),
                  0u)
            << message;
        EXPECT_EQ(message.back(), ')') << message;
        // The failure reason is the text between the brackets. In "x (abc)", of size 7 with the
        // bracket at 2, it starts at 3 and has 7 - 2 - 2 = 3 characters: "abc".
        EXPECT_EQ(conn->getFailureReason(),
                  message.substr(message.find('(') + 1, message.size() - message.find('(') - 2));
    }
    // Closed: the next transfer opens it again on the reconnection schedule.
    EXPECT_FALSE(conn->isConnected());
}

// No server runs and the link is never enabled. A disabled connection otherwise returns 0 from a
// read, so the exception shows that the size is checked before the state of the link.
TEST_F(MBConnectionTest, OversizedTransferIsRefused) {
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    // One byte more than the limit of 65535, the smallest size that must be refused.
    std::vector<uint8_t> buffer(65536);
    try {
        conn->readData(controller, 0, 0, 65536, buffer.data());
        FAIL() << "a transfer of 65536 bytes was accepted";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), PARAM_EXCEEDED_BLOCK_SIZE);
        EXPECT_TRUE(contains(ex.getMessage(), "65536 bytes exceeds the limit of 65535"))
            << ex.getMessage();
    }
}

// A caller's error, not the link's: refused before any traffic, and the link stays open.
TEST_F(MBConnectionTest, TransferBeyondTheLastRegisterIsRefusedAndKeepsTheLink) {
    startServer();
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    ASSERT_TRUE(conn->enable(controller, true));
    // 65534 + 65534 = 131068 halves to register 65534. Six bytes would need registers 65534 to
    // 65536, one too many.
    constexpr uint64_t area = 65534;  // with an offset of as much: register 65534
    uint8_t buffer[6] = {};
    server_.clearRequests();
    for (const bool write : {false, true}) {
        try {
            if (write)
                conn->writeData(controller, area, area, 6, buffer);
            else
                conn->readData(controller, area, area, 6, buffer);
            FAIL() << "a transfer past register 65535 was accepted";
        } catch (const VexlorException& ex) {
            EXPECT_EQ(ex.getCode(), PARAM_EXCEEDED_BLOCK_SIZE);
            EXPECT_TRUE(contains(ex.getMessage(), "goes beyond register 65535")) << ex.getMessage();
        }
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(conn->isConnected());
    // Four bytes end exactly at register 65535, so the same address is accepted, over the link
    // that stayed open.
    EXPECT_EQ(conn->readData(controller, area, area, 4, buffer), 0);
}

TEST_F(MBConnectionTest, DiagnosticsAreNotSupported) {
    PLC* controller = plc();
    Connection* conn = controller->getConnection();
    UnitCodeType code;
    UnitStatusType status;
    CPUInfoType cpu;
    CPInfoType cp;
    // Three requests go to the connection and the last to the controller itself; all must end in
    // the same code, with the controller's name closing the message. No link is opened, so the
    // refusal does not depend on one.
    const std::vector<std::function<void()>> requests = {
        [&] { conn->readUnitCode(controller, code); },
        [&] { conn->readUnitStatus(controller, status); },
        [&] { conn->readCPUInfo(controller, cpu); },
        [&] { controller->recvCPInfo(cp); },
    };
    for (const auto& request : requests) {
        try {
            request();
            FAIL() << "a Modbus controller reported diagnostics";
        } catch (const VexlorException& ex) {
            EXPECT_EQ(ex.getCode(), DIAG_PLC_REPORT_NOT_SUPPORTED);
            EXPECT_TRUE(endsWith(ex.getMessage(), ": plc-mb-1")) << ex.getMessage();
        }
    }
}
