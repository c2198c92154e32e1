// Block transfers against real controllers of both families (a Snap7 server, a
// libmodbus server), in block and in device mode: the bytes each device's registers
// occupy at the controller, the requests that move them, one-device transfers,
// custom windows, and transfers that leave the registers as they were.
#include <sys/time.h>

#include <vector>

#include "TransferSuite.h"

namespace transfer_test {
namespace {

// Microseconds decide only when the seconds are equal: (5 s, 900000 us) is before (6 s, 100 us).
bool operator<(const timeval& a, const timeval& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

timeval timeOfDay() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// Distinct values per device and register, so a value in the wrong place shows.
uint16_t acqWord(int d, int field) { return static_cast<uint16_t>(0x1100 + d * 0x100 + field); }
// Negative values (-7, -14, -21) show that the sign survives the trip through an unsigned 16-bit
// word.
int16_t acqB(int d) { return static_cast<int16_t>(-7 * (d + 1)); }

class TransferTest : public LayoutTest {
protected:
    // Leaves the controller unconnected, so a test can first try transfers without a connection.
    void SetUp() override {
        LayoutTest::SetUp();
        makeControllerAndPeer();
    }

    // Opens without synchronization and clears the peer's log, so a test compares only the
    // requests of its own transfers. A failed ASSERT leaves just this helper, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void connect() {
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
        peer_->clearRequests();
    }
    // Acq of device d at the controller: a, b, c[0..2], tail.
    void fillAcq(int d) {
        // For device 1 this stores 0x1200 at byte 0, 0xfff2 (-14) at 2, 0x1201 to 0x1203 at 4, 6
        // and 8, and 0x1209 at 34, the last word of the 36-byte block. Checking that last word
        // shows that the copy arrived to its end.
        const uint64_t acq = GetParam().acq;
        setPeerWord(acq, acqSize, d, 0, acqWord(d, 0));
        setPeerWord(acq, acqSize, d, 2, static_cast<uint16_t>(acqB(d)));
        for (int i = 0; i < 3; ++i) setPeerWord(acq, acqSize, d, 4 + 2 * i, acqWord(d, 1 + i));
        setPeerWord(acq, acqSize, d, 34, acqWord(d, 9));
    }
    void expectAcqReceived(int d) const {
        SCOPED_TRACE(deviceNames[d]);
        EXPECT_EQ(reg(d, "a")->getValUInt16(), acqWord(d, 0));
        EXPECT_EQ(reg(d, "b")->getValInt16(), acqB(d));
        uint16_t c[3] = {};
        reg(d, "c")->getValUInt16Array(c, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i], acqWord(d, 1 + i));
        EXPECT_EQ(reg(d, "tail")->getValUInt16(), acqWord(d, 9));
    }
    void expectAcqUntouched(int d) const {
        SCOPED_TRACE(deviceNames[d]);
        EXPECT_EQ(reg(d, "a")->getValUInt16(), 0);
        EXPECT_EQ(reg(d, "tail")->getValUInt16(), 0);
        // A zero time stamp tells a register that never received from one that received zeros.
        EXPECT_EQ(reg(d, "a")->getTimeStamp().tv_sec, 0);
    }
    void setSetting(int d) {
        reg(d, "mode")->setValUInt16(static_cast<uint16_t>(0x2100 + d));
        reg(d, "value")->setValInt16(static_cast<int16_t>(-300 - d));
        const uint16_t pair[2] = {static_cast<uint16_t>(0x2200 + d),
                                  static_cast<uint16_t>(0x2300 + d)};
        reg(d, "pair")->setValUInt16Array(pair, 2);
        reg(d, "last")->setValUInt16(static_cast<uint16_t>(0x2400 + d));
    }
    void expectSettingAtPeer(int d) const {
        SCOPED_TRACE(deviceNames[d]);
        const uint64_t setting = GetParam().setting;
        EXPECT_EQ(peerWord(setting, settingSize, d, 0), 0x2100 + d);
        // The peer returns unsigned words, so the expected value needs the same cast: -300 is
        // 0xfed4, or 65236, and would not equal a plain -300.
        EXPECT_EQ(peerWord(setting, settingSize, d, 2), static_cast<uint16_t>(-300 - d));
        EXPECT_EQ(peerWord(setting, settingSize, d, 4), 0x2200 + d);
        EXPECT_EQ(peerWord(setting, settingSize, d, 6), 0x2300 + d);
        EXPECT_EQ(peerWord(setting, settingSize, d, 10), 0x2400 + d);
    }
    // Counts on the peer's words being zero until something is written, and walks all six words so
    // that a stray write anywhere in the copy shows.
    void expectSettingNotAtPeer(int d) const {
        SCOPED_TRACE(deviceNames[d]);
        for (uint64_t byte = 0; byte < settingSize; byte += 2)
            EXPECT_EQ(peerWord(GetParam().setting, settingSize, d, byte), 0);
    }
};

TEST_P(TransferTest, ReceiveForAllDevicesImportsEachDeviceFromItsOwnCopy) {
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) fillAcq(d);

    // The clock is read on both sides of the receive, so each time stamp must fall between the two
    // readings, bounds included.
    const timeval before = timeOfDay();
    EXPECT_EQ(plc_->recv("Acq"), 0);
    const timeval after = timeOfDay();

    // Block mode expects one read of 108 bytes covering the three copies; device mode expects
    // three reads of 36 bytes in the order first, second, third, which is not address order.
    EXPECT_EQ(peer_->requests(), allDeviceRequests(false, GetParam().acq, acqSize));
    for (int d = 0; d < 3; ++d) {
        expectAcqReceived(d);
        const timeval ts = reg(d, "a")->getTimeStamp();
        EXPECT_FALSE(ts < before);
        EXPECT_FALSE(after < ts);
    }
    // Block mode reads once, so all devices share the one time stamp.
    if (GetParam().blockMode) {
        const timeval first = reg(0, "a")->getTimeStamp();
        for (int d = 1; d < 3; ++d) {
            EXPECT_EQ(reg(d, "tail")->getTimeStamp().tv_sec, first.tv_sec);
            EXPECT_EQ(reg(d, "tail")->getTimeStamp().tv_usec, first.tv_usec);
        }
    }
}

TEST_P(TransferTest, SendForAllDevicesWritesEachDeviceIntoItsOwnCopy) {
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) setSetting(d);

    EXPECT_EQ(plc_->send("Setting"), 0);

    // The log shows how the data was moved, the peer's words below show where it landed; a wrong
    // device offset could pass the first check but not the second.
    EXPECT_EQ(peer_->requests(), allDeviceRequests(true, GetParam().setting, settingSize));
    for (int d = 0; d < 3; ++d) expectSettingAtPeer(d);
}

TEST_P(TransferTest, OneDeviceTransfersMoveThatDeviceAlone) {
    const Layout& layout = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    // All devices get data on both sides, so a transfer that moved more than the requested device
    // would be visible in the others.
    for (int d = 0; d < 3; ++d) {
        fillAcq(d);
        setSetting(d);
    }

    EXPECT_EQ(plc_->getDevice("third")->recv("Acq"), 0);
    EXPECT_EQ(plc_->getDevice("first")->send("Setting"), 0);

    // Block mode places the copy by the device's position, device mode by its own area. With S7,
    // third's Acq is at (10, 36) or (21, 0), and first's Setting at (11, 24) or (22, 40).
    const auto acq = layout.at(layout.acq, acqSize, 2, 0);
    const auto setting = layout.at(layout.setting, settingSize, 0, 0);
    EXPECT_EQ(
        peer_->requests(),
        (std::vector<Seen>{peer_->expected(false, acq.first, acq.second, acqSize),
                           peer_->expected(true, setting.first, setting.second, settingSize)}));
    expectAcqReceived(2);
    expectAcqUntouched(0);
    expectAcqUntouched(1);
    expectSettingAtPeer(0);
    expectSettingNotAtPeer(1);
    expectSettingNotAtPeer(2);
}

TEST_P(TransferTest, CustomWindowMovesOnlyTheWindowAndRefusesAllDeviceTransfers) {
    const Layout& layout = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    Device* first = plc_->getDevice("first");
    peer_->setWord(layout.window, 10, 0x1234);
    peer_->setWord(layout.window, 12, 0x5678);
    fillAcq(0);

    // Four bytes from offset 10 cover the words at 10 and 12, which fill a and b. The values
    // placed by fillAcq lie at the regular address and must not show up until the window is reset.
    plc_->setReadBlockAttributes("Acq", layout.window, 10, 4);
    EXPECT_EQ(first->recv("Acq"), 0);
    // The window lands at the start of the device's copy; the rest of the copy is
    // what the buffer held before.
    EXPECT_EQ(reg(0, "a")->getValUInt16(), 0x1234);
    EXPECT_EQ(reg(0, "b")->getValInt16(), 0x5678);
    EXPECT_EQ(reg(0, "tail")->getValUInt16(), 0);
    EXPECT_EQ(peer_->requests(), (std::vector<Seen>{peer_->expected(false, layout.window, 10, 4)}));

    peer_->clearRequests();
    // The refusal happens before anything reaches the peer: the log stays empty and a keeps the
    // value from the window.
    EXPECT_EQ(plc_->recv("Acq"), COMM_BLOCK_RESIZING_NOT_ALLOWED);
    EXPECT_EQ(COMM_BLOCK_RESIZING_NOT_ALLOWED, 39);
    EXPECT_TRUE(peer_->requests().empty());
    EXPECT_EQ(reg(0, "a")->getValUInt16(), 0x1234);

    plc_->resetReadBlockAttributes("Acq");
    EXPECT_EQ(plc_->recv("Acq"), 0);
    expectAcqReceived(0);

    setSetting(0);
    plc_->setWriteBlockAttributes("Setting", layout.window, 20, 4);
    peer_->clearRequests();
    EXPECT_EQ(first->send("Setting"), 0);
    EXPECT_EQ(peer_->word(layout.window, 20), 0x2100);
    EXPECT_EQ(peer_->word(layout.window, 22), static_cast<uint16_t>(-300));
    // Byte 24 is just past the window. Sending more than four bytes would put the first word of
    // pair, 0x2200, there.
    EXPECT_EQ(peer_->word(layout.window, 24), 0);
    EXPECT_EQ(plc_->send("Setting"), COMM_BLOCK_RESIZING_NOT_ALLOWED);
    // The log was cleared before the one-device send, so a single entry also proves that the
    // refused all-device send made no request.
    EXPECT_EQ(peer_->requests(), (std::vector<Seen>{peer_->expected(true, layout.window, 20, 4)}));
    expectSettingNotAtPeer(0);
    plc_->resetWriteBlockAttributes("Setting");
    EXPECT_EQ(plc_->send("Setting"), 0);
    expectSettingAtPeer(0);
}

TEST_P(TransferTest, ReceiveOnADisabledConnectionLeavesTheRegisters) {
    for (int d = 0; d < 3; ++d) fillAcq(d);
    // Without a connection a receive still returns 0, so the return value alone does not tell that
    // data arrived; the registers and the log do.
    EXPECT_EQ(plc_->recv("Acq"), 0);
    EXPECT_EQ(plc_->getDevice("second")->recv("Acq"), 0);
    for (int d = 0; d < 3; ++d) expectAcqUntouched(d);
    EXPECT_TRUE(peer_->requests().empty());

    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(plc_->recv("Acq"), 0);
    const timeval stamp = reg(1, "a")->getTimeStamp();
    plc_->disconnect();
    // The peer's word now differs from the received one, so an actual read would change a and fail
    // the check below.
    setPeerWord(GetParam().acq, acqSize, 1, 0, 0x7777);
    peer_->clearRequests();

    EXPECT_EQ(plc_->recv("Acq"), 0);
    EXPECT_TRUE(peer_->requests().empty());
    expectAcqReceived(1);
    EXPECT_EQ(reg(1, "a")->getTimeStamp().tv_usec, stamp.tv_usec);
}

TEST_P(TransferTest, ReadWriteBlockSendsAndReceivesThroughSeparateBuffers) {
    const Layout& layout = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) {
        setPeerWord(layout.param, paramSize, d, 0, static_cast<uint16_t>(40 + d));
        reg(d, "gain")->setValUInt16(static_cast<uint16_t>(50 + d));
    }
    EXPECT_EQ(plc_->recv("Param"), 0);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(reg(d, "gain")->getValUInt16(), 40 + d);

    // Each gain has 50 + d set to send and 40 + d received. Copying in to out replaces the first
    // with the second, so the send leaves 40 + d at the peer; without it the 50 + d set earlier
    // would be sent.
    plc_->copyInToOut("Param");
    EXPECT_EQ(plc_->send("Param"), 0);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(peerWord(layout.param, paramSize, d, 0), 40 + d);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TransferTest, ::testing::ValuesIn(vexlor_test::layouts),
                         layoutName);

// S7 only: a data block the controller does not have.
class S7FailureTest : public TransferTest {};

TEST_P(S7FailureTest, MissingDataBlockFailsWithoutImportingAndTheNextReadWorks) {
    const Layout& layout = GetParam();
    auto& server = static_cast<vexlor_test::S7Peer&>(*peer_).server;
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) fillAcq(d);
    // Block mode loses the one block of all devices; device mode the area of the
    // second device of the list. The library's engine reads the devices' areas in one
    // multi-item request, the controller refuses that item only, and the devices around
    // it are received; Snap7's client reads them one by one and stops at it.
    const int missing = static_cast<int>(layout.blockMode ? layout.acq : layout.device[1]);
    const std::vector<uint8_t> kept = server.bytes(missing);
    server.removeDataBlock(missing);

    EXPECT_EQ(plc_->recv("Acq"), UNEXPECTED_ERROR);
    EXPECT_EQ(UNEXPECTED_ERROR, 46);
    if (layout.blockMode) {
        for (int d = 0; d < 3; ++d) expectAcqUntouched(d);
    } else {
        expectAcqReceived(0);
        expectAcqUntouched(1);
        if (vexlor_test::onSnap7Engine())
            expectAcqUntouched(2);
        else
            expectAcqReceived(2);
    }

    server.addDataBlock(missing, kept.size());
    server.setBytes(missing, 0, kept);
    EXPECT_EQ(plc_->recv("Acq"), 0);
    for (int d = 0; d < 3; ++d) expectAcqReceived(d);
}

// Device mode: a send whose second device's data block is missing reaches the other two
// devices on the library's engine (one multi-item write), the first only on Snap7's.
class S7DeviceModeFailureTest : public TransferTest {};

TEST_P(S7DeviceModeFailureTest, MissingDataBlockFailsOnlyItsDevicesWrite) {
    const Layout& layout = GetParam();
    auto& server = static_cast<vexlor_test::S7Peer&>(*peer_).server;
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) setSetting(d);
    const int missing = static_cast<int>(layout.device[1]);
    server.removeDataBlock(missing);
    EXPECT_EQ(plc_->send("Setting"), UNEXPECTED_ERROR);
    expectSettingAtPeer(0);
    if (vexlor_test::onSnap7Engine())
        expectSettingNotAtPeer(2);
    else
        expectSettingAtPeer(2);
}

// Two blocks in one call: one request on the library's engine (two on Snap7's client);
// an area the controller refuses fails only what lies in it, the rest is imported.
TEST_P(S7FailureTest, SeveralBlocksInOneCall) {
    const Layout& layout = GetParam();
    auto& server = static_cast<vexlor_test::S7Peer&>(*peer_).server;
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) {
        fillAcq(d);
        setPeerWord(layout.param, paramSize, d, 0, static_cast<uint16_t>(40 + d));
    }
    const std::vector<std::string> both = {"Acq", "Param"};
    const uint64_t before = plc_->getLinkStats().requests;
    EXPECT_EQ(plc_->recv(both), 0);
    for (int d = 0; d < 3; ++d) {
        expectAcqReceived(d);
        EXPECT_EQ(reg(d, "gain")->getValUInt16(), 40 + d);
    }
    if (!vexlor_test::onSnap7Engine()) {
        EXPECT_EQ(plc_->getLinkStats().requests - before, 1u);
    }

    // Block mode loses Acq's data block, device mode the second device's.
    for (int d = 0; d < 3; ++d)
        setPeerWord(layout.param, paramSize, d, 0, static_cast<uint16_t>(60 + d));
    server.removeDataBlock(static_cast<int>(layout.blockMode ? layout.acq : layout.device[1]));
    EXPECT_EQ(plc_->recv(both), UNEXPECTED_ERROR);
    // Snap7's client moves a block's devices one by one and stops at the lost one.
    for (int d = 0; d < 3; ++d) {
        const bool lost = !layout.blockMode && (d == 1 || (d == 2 && vexlor_test::onSnap7Engine()));
        EXPECT_EQ(reg(d, "gain")->getValUInt16(), lost ? 40 + d : 60 + d) << d;
    }
    EXPECT_THROW(plc_->recv(std::vector<std::string>{"Acq", "nope"}), VexlorException);
}

// Two blocks sent in one call: one request on the library's engine; the block whose area
// the controller refuses fails alone, the other reaches it.
TEST_P(S7FailureTest, SeveralBlocksSentInOneCall) {
    const Layout& layout = GetParam();
    auto& server = static_cast<vexlor_test::S7Peer&>(*peer_).server;
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) {
        setSetting(d);
        reg(d, "gain")->setValUInt16(static_cast<uint16_t>(70 + d));
    }
    const std::vector<std::string> both = {"Setting", "Param"};
    const uint64_t before = plc_->getLinkStats().requests;
    EXPECT_EQ(plc_->send(both), 0);
    for (int d = 0; d < 3; ++d) {
        expectSettingAtPeer(d);
        EXPECT_EQ(peerWord(layout.param, paramSize, d, 0), 70 + d);
    }
    if (!vexlor_test::onSnap7Engine()) {
        EXPECT_EQ(plc_->getLinkStats().requests - before, 1u);
    }
    if (!layout.blockMode) return;  // there the devices share their areas' data blocks
    server.removeDataBlock(static_cast<int>(layout.setting));
    for (int d = 0; d < 3; ++d) reg(d, "gain")->setValUInt16(static_cast<uint16_t>(80 + d));
    EXPECT_EQ(plc_->send(both), UNEXPECTED_ERROR);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(peerWord(layout.param, paramSize, d, 0), 80 + d);
}

// One request for the three devices' areas in device mode (one PDU holds them), as in
// block mode; Snap7's client asks for each device apart.
TEST_P(S7FailureTest, EveryDeviceReceivedInOneRequest) {
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) fillAcq(d);
    const uint64_t before = plc_->getLinkStats().requests;
    EXPECT_EQ(plc_->recv("Acq"), 0);
    for (int d = 0; d < 3; ++d) expectAcqReceived(d);
    if (!vexlor_test::onSnap7Engine()) {
        EXPECT_EQ(plc_->getLinkStats().requests - before, 1u);
    }
}

class ModbusInFlightTest : public TransferTest {};

// With transactions in flight the devices' requests go ahead of their replies: the same
// requests, fewer round trips, each device's values its own.
TEST_P(ModbusInFlightTest, EveryDeviceTransfersWithTheOthersInFlight) {
    plc_->setModbusTransactions(8);
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int d = 0; d < 3; ++d) fillAcq(d);
    const LinkStats before = plc_->getLinkStats();
    EXPECT_EQ(plc_->recv("Acq"), 0);
    const LinkStats after = plc_->getLinkStats();
    EXPECT_EQ(peer_->requests(), allDeviceRequests(false, GetParam().acq, acqSize));
    for (int d = 0; d < 3; ++d) expectAcqReceived(d);
    EXPECT_EQ(after.requests - before.requests, 3u);
    EXPECT_LT(after.roundTrips - before.roundTrips, 3u);

    peer_->clearRequests();
    for (int d = 0; d < 3; ++d) setSetting(d);
    EXPECT_EQ(plc_->send("Setting"), 0);
    EXPECT_EQ(peer_->requests(), allDeviceRequests(true, GetParam().setting, settingSize));
    for (int d = 0; d < 3; ++d) expectSettingAtPeer(d);
    EXPECT_EQ(plc_->getLinkStats().fallBacks, 0u);
}

INSTANTIATE_TEST_SUITE_P(ModbusLayouts, ModbusInFlightTest,
                         ::testing::Values(vexlor_test::layouts[3]), layoutName);
INSTANTIATE_TEST_SUITE_P(S7Layouts, S7FailureTest,
                         ::testing::Values(vexlor_test::layouts[0], vexlor_test::layouts[1]),
                         layoutName);
INSTANTIATE_TEST_SUITE_P(S7Layouts, S7DeviceModeFailureTest,
                         ::testing::Values(vexlor_test::layouts[1]), layoutName);

}  // namespace
}  // namespace transfer_test
