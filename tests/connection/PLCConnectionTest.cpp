/*
 * Drives a PLC object through connect, isConnected and disconnect against a local S7 test server,
 * and checks the resulting state, error codes and log records. A test fills the server's data
 * blocks first, starts the server on the controller's address, then gets the PLC from a parameter
 * file. The first argument of connect is the synchro mode. The second asks for the link to open
 * now, and the third for the checksum in the controller to be compared with the one in the
 * parameter file. Failures arrive as exceptions, and whether the controller stays enabled
 * afterwards depends on which step failed.
 */
#include <S7TestServer.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <vector>

#include "ConnectionTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr const char* S7_PLC = "plc-s7-1";
constexpr const char* S7_PLC_IP = "127.0.0.11";

// A std::string, not a char pointer, so that the tests can append the rest of the message with +
// and compare by content.
const std::string NOT_CONSISTENT =
    "The client configuration is not consistent with the mapping of the controller: ";

class PLCConnectionTest : public ControllerTest {
protected:
    // The header block (DB1) as the controller holds it: the checksum 123, big-endian.
    void startServerWithHeader() {
        std::vector<uint8_t>& header = server_.addDataBlock(1, 4);
        header = {0, 0, 0, 123};
        // ASSERT_EQ returns from the function it stands in, which must therefore return void. The
        // block is filled before the start, so the first client already finds the checksum.
        ASSERT_EQ(server_.start(S7_PLC_IP), 0);
    }

    S7TestServer server_;
};

}  // namespace

// Asking isEnabled creates nothing, while isConnected(false) creates the connection object and
// still leaves the controller disabled. The ALLOC topic makes the creation visible in the captured
// output.
TEST_F(PLCConnectionTest, ConnectionIsMadeOnlyWhenAskedFor) {
    Log::topics_ = ALLOC;
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    const std::string created =
        onSnap7Engine() ? "SNAP7Connection (create)" : "S7Connection (create)";
    std::string err = stderrOf([&] { EXPECT_FALSE(plc->isEnabled()); });
    EXPECT_FALSE(contains(err, created));

    err = stderrOf([&] { EXPECT_FALSE(plc->isConnected(false)); });
    EXPECT_TRUE(contains(err, created + " PLC/Cluster: plc-s7-1/ConnClass"));
    EXPECT_FALSE(plc->isEnabled());
}

// Whatever the synchro mode, the comparison reads the header's block from the
// controller: nothing received before, and a value left in the register, count for nothing.
TEST_F(PLCConnectionTest, EveryModeComparesTheChecksumTheControllerHolds) {
    startServerWithHeader();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    // Each round ends with a disconnect, so the second mode opens a new link and compares again
    // instead of meeting a controller that is already enabled.
    for (const SynchroMode mode : {NO_SYNCHRO, MASTER_SYNCHRO}) {
        SCOPED_TRACE(mode);
        EXPECT_NO_THROW(plc->connect(mode, true, true));
        EXPECT_TRUE(plc->isConnected(false));
        plc->disconnect();
    }
    // Only the lowest byte changes: 0, 0, 0, 7 reads as 7, against 123 in the parameter file.
    server_.dataBlock(1)[3] = 7;  // the controller now holds another mapping
    try {
        plc->connect(MASTER_SYNCHRO, true, true);
        FAIL() << "the checksum comparison passed";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), CONFIG_CLIENT_PLC_NOT_CONSISTENT);
        EXPECT_EQ(ex.getMessage(), NOT_CONSISTENT +
                                       "Checksum comparison failed. Checksum in parameter file: "
                                       "'123' Checksum in PLC: '7' Disconnecting PLC now.");
    }
    // A failed comparison undoes the whole connect: the link is closed and the controller disabled
    // too.
    EXPECT_FALSE(plc->isEnabled());
    EXPECT_FALSE(plc->isConnected(false));
}

TEST_F(PLCConnectionTest, MasterDownloadBringsTheChecksum) {
    startServerWithHeader();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    EXPECT_NO_THROW(plc->connect(MASTER_SYNCHRO, true, true));
    EXPECT_TRUE(plc->isEnabled());
    EXPECT_TRUE(plc->isConnected(false));
    // The register was filled by the connect itself, since the test calls no recv: bytes 0, 0, 0,
    // 123 become 123.
    EXPECT_EQ(plc->getDevice("VexlorHeader")->getRegister("_checksum")->getValUInt32(), 123u);

    plc->disconnect();
    EXPECT_FALSE(plc->isEnabled());
    EXPECT_FALSE(plc->isConnected(false));
}

TEST_F(PLCConnectionTest, MismatchingChecksumDisconnects) {
    std::vector<uint8_t>& header = server_.addDataBlock(1, 4);
    // A value that shows the byte order: big-endian, 0, 0, 1, 0 is 1 * 256 = 256, while the
    // reverse order would give 65536.
    header = {0, 0, 1, 0};
    ASSERT_EQ(server_.start(S7_PLC_IP), 0);
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    try {
        plc->connect(MASTER_SYNCHRO, true, true);
        FAIL() << "the checksum comparison passed";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), CONFIG_CLIENT_PLC_NOT_CONSISTENT);
        EXPECT_TRUE(contains(ex.getMessage(), "Checksum in PLC: '256'")) << ex.getMessage();
    }
    EXPECT_FALSE(plc->isEnabled());
    EXPECT_FALSE(plc->isConnected(false));
}

TEST_F(PLCConnectionTest, ChecksumWithoutHeaderDeviceIsRefused) {
    // The server runs without a data block. The refusal comes from looking up the device name, so
    // the expected code is the unknown device and not a failed read.
    ASSERT_EQ(server_.start(S7_PLC_IP), 0);
    PLC* plc = controller(S7_PLC, "conn_s7_noheader.vexlorparam");
    try {
        plc->connect(NO_SYNCHRO, true, true);
        FAIL() << "a checksum was compared without a header device";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), PARAM_UNKNOWN_DEVICE_NAME);
        EXPECT_EQ(std::string(ex.getMessage()), "Unknown device-name: VexlorHeader/plc-s7-1");
    }
    EXPECT_FALSE(plc->isEnabled());
}

TEST_F(PLCConnectionTest, SlaveRegistersMustBeSetBeforeOpening) {
    ASSERT_EQ(server_.start(S7_PLC_IP), 0);
    PLC* plc = controller(S7_PLC, "conn_s7_noheader.vexlorparam");
    try {
        plc->connect(SLAVE_SYNCHRO, true, false);
        FAIL() << "the link opened with a slave register never set";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), DIAG_SLAVE_REGISTER_NOT_INITIALIZED);
        EXPECT_TRUE(endsWith(ex.getMessage(), ": dev1/mode")) << ex.getMessage();
    }
    // Unlike a checksum mismatch, this failure leaves the controller enabled with its link closed.
    EXPECT_TRUE(plc->isEnabled());
    EXPECT_FALSE(plc->isConnected(false));
}

TEST_F(PLCConnectionTest, SecondEnableOnlyLogs) {
    ASSERT_EQ(server_.start(S7_PLC_IP), 0);
    Log::topics_ = ERROR | COMM;
    PLC* plc = controller(S7_PLC, "conn_s7_noheader.vexlorparam");
    plc->connect(NO_SYNCHRO, false, false);
    EXPECT_TRUE(plc->isEnabled());
    // isConnected(false) only reports the state. The link opens further down, when
    // isConnected(true) is called.
    EXPECT_FALSE(plc->isConnected(false));

    // The first connect left the controller enabled, so this one changes nothing, not even the
    // mode, and leaves one record naming controller, address, design and version.
    const std::string err = stderrOf([&] { plc->connect(FULL_SYNCHRO, false, true); });
    EXPECT_TRUE(contains(err,
                         "This PLC connection is already enabled: "
                         "plc-s7-1(127.0.0.11):ConnClass/v1"));
    EXPECT_FALSE(contains(err, "Connection request for"));
    // The mode stayed NO_SYNCHRO: the opening asks for no slave register.
    EXPECT_TRUE(plc->isConnected(true));

    plc->disconnect();
    EXPECT_FALSE(plc->isEnabled());
}

TEST_F(PLCConnectionTest, SharedConnectionServesBothDesigns) {
    Log::topics_ = COMM | DEBUG;
    PLC* first = controller(S7_PLC, "conn_s7_header.vexlorparam", "DesignA", "1", true);
    PLC* second = controller(S7_PLC, "conn_s7_header.vexlorparam", "DesignB", "2", true);
    ASSERT_NE(first, second);
    Connection* conn = nullptr;
    // Both getConnection calls stand inside the capture because the connection is created on first
    // use. The second design gets the same pointer, so the creation record must appear exactly
    // once.
    const std::string err = stderrOf([&] {
        conn = first->getConnection();
        EXPECT_EQ(second->getConnection(), conn);
    });
    EXPECT_TRUE(first->isSharedConnection());
    EXPECT_TRUE(second->isSharedConnection());
    EXPECT_EQ(occurrences(err, "PLC::createConnection(): plc-s7-1SharedConnection, isShared: true"),
              1);
}

// Without the sharing flag, two designs on the same host get a connection each, and each creation
// record carries the design's name where the shared one says SharedConnection.
TEST_F(PLCConnectionTest, UnsharedControllersOfOneHostHaveTheirOwnConnections) {
    Log::topics_ = COMM | DEBUG;
    PLC* first = controller(S7_PLC, "conn_s7_header.vexlorparam", "DesignA", "1");
    PLC* second = controller(S7_PLC, "conn_s7_header.vexlorparam", "DesignB", "2");
    const std::string err =
        stderrOf([&] { EXPECT_NE(first->getConnection(), second->getConnection()); });
    EXPECT_FALSE(first->isSharedConnection());
    EXPECT_TRUE(contains(err, "PLC::createConnection(): plc-s7-1DesignA, isShared: false"));
    EXPECT_TRUE(contains(err, "PLC::createConnection(): plc-s7-1DesignB, isShared: false"));
}

TEST_F(PLCConnectionTest, NiProtocolIsRefusedWithACopy) {
    // Getting the controller succeeds even for a protocol that is refused; the exception comes
    // from connect, which needs the connection object.
    PLC* plc = controller(S7_PLC, "conn_cnv.vexlorparam", "ConnClass", "1", true);
    try {
        plc->connect(NO_SYNCHRO, true, false);
        FAIL() << "a CNV connection was made";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        EXPECT_STREQ(ex.getMessage(), "Support for NI-Devices is disabled");
        EXPECT_STREQ(ex.what(), "");  // the copy keeps the message alone
    }
    // CNV never shares, whatever the cluster asks.
    EXPECT_FALSE(plc->isSharedConnection());
    EXPECT_FALSE(plc->isEnabled());
}

TEST_F(PLCConnectionTest, WorkerPriorityUnderTimeSharing) {
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    EXPECT_EQ(plc->getThreadPriority(), 0u);
    try {
        // Under SCHED_OTHER the system accepts only priority 0, so 5 gives "Invalid argument". The
        // error is thrown as a plain std::string, which a handler for VexlorException would not
        // catch.
        plc->setThreadPriority(5);
        FAIL() << "a real-time priority was accepted under SCHED_OTHER";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Cannot set dynamically schedparams: Invalid argument");
    }
}
