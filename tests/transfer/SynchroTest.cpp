// Synchronization of the retentive registers when the connection opens, against a
// Snap7 server: what each mode transfers, in which order, and the refusal to open
// while a slave register has no value.
#include <algorithm>

#include "TransferSuite.h"

namespace transfer_test {
namespace {

class SynchroTest : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        peer_ = GetParam().makePeer("127.0.0.11");
        plc_ = controller(dataFile(GetParam().file), "plc-s7-1");
        // The controller holds values of its own in every register.
        for (int d = 0; d < 3; ++d) {
            setPeerWord(GetParam().acq, acqSize, d, 0, static_cast<uint16_t>(0x0a00 + d));
            setPeerWord(GetParam().acq, acqSize, d, 2, static_cast<uint16_t>(0x0b00 + d));
            setPeerWord(GetParam().param, paramSize, d, 0, static_cast<uint16_t>(0x0c00 + d));
            setPeerWord(GetParam().param, paramSize, d, 2, static_cast<uint16_t>(0x0d00 + d));
        }
    }
    void TearDown() override {
        LayoutTest::TearDown();
        TsCounter::resetTestClock();
    }
    // A connection opens again only once the reconnection delay has passed.
    void reconnect(SynchroMode mode) {
        plc_->disconnect();
        TsCounter::advanceTestClock(3'000'000);
        plc_->connect(mode, true, false);
    }
    void disconnectForNextOpening() {
        plc_->disconnect();
        TsCounter::advanceTestClock(3'000'000);
    }

    void setSlaves(int except = -1) {
        for (int d = 0; d < 3; ++d) {
            reg(d, "value")->setValInt16(static_cast<int16_t>(0x0e00 + d));
            if (d != except) reg(d, "mode")->setValUInt16(static_cast<uint16_t>(0x0f00 + d));
        }
    }
    std::vector<Seen> download() const {
        std::vector<Seen> seen = allDeviceRequests(false, GetParam().acq, acqSize);
        const std::vector<Seen> param = allDeviceRequests(false, GetParam().param, paramSize);
        seen.insert(seen.end(), param.begin(), param.end());
        return seen;
    }
    std::vector<Seen> upload() const {
        return allDeviceRequests(true, GetParam().setting, settingSize);
    }
};

TEST_P(SynchroTest, NoSynchroOpensWithoutTransferring) {
    plc_->connect(NO_SYNCHRO, true, false);
    EXPECT_TRUE(plc_->isConnected(false));
    EXPECT_TRUE(peer_->requests().empty());
    EXPECT_EQ(reg(0, "b")->getValInt16(), 0);

    reconnect(NO_SYNCHRO);
    EXPECT_TRUE(plc_->isConnected(false));
    EXPECT_TRUE(peer_->requests().empty());
}

TEST_P(SynchroTest, MasterSynchroDownloadsMasterBlocksAndKeepsReadWriteMastersToSend) {
    plc_->connect(MASTER_SYNCHRO, true, false);
    ASSERT_TRUE(plc_->isConnected(false));
    EXPECT_EQ(peer_->requests(), download());
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(deviceNames[d]);
        // Only retentive registers are taken in.
        EXPECT_EQ(reg(d, "b")->getValInt16(), 0x0b00 + d);
        EXPECT_EQ(reg(d, "a")->getValUInt16(), 0);
        EXPECT_EQ(reg(d, "gain")->getValUInt16(), 0x0c00 + d);
        EXPECT_EQ(reg(d, "offset")->getValInt16(), 0);
    }

    // The masters' values to send are the controller's: a send gives them back.
    for (int d = 0; d < 3; ++d) setPeerWord(GetParam().param, paramSize, d, 0, 0);
    EXPECT_EQ(plc_->send("Param"), 0);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(peerWord(GetParam().param, paramSize, d, 0), 0x0c00 + d);

    // Every opening downloads again.
    setPeerWord(GetParam().acq, acqSize, 1, 2, 0x0123);
    peer_->clearRequests();
    reconnect(MASTER_SYNCHRO);
    EXPECT_EQ(peer_->requests(), download());
    EXPECT_EQ(reg(1, "b")->getValInt16(), 0x0123);
}

// A read-write block whose download failed keeps the values to send of its masters:
// its received values are not the controller's, and a send would write them back.
TEST_P(SynchroTest, AFailedDownloadKeepsTheValuesToSendOfReadWriteMasters) {
    // Param moved where the controller has no memory: its read fails.
    const std::string param = "mem-size=\"4\" address=\"" + std::to_string(GetParam().param);
    const EditedParamFile unreadable(GetParam().file, {{param + "\"", param + "00\""}});
    plc_ = controller(unreadable.path());
    for (int d = 0; d < 3; ++d) reg(d, "gain")->setValUInt16(static_cast<uint16_t>(0x0700 + d));

    plc_->connect(MASTER_SYNCHRO, true, false);
    ASSERT_TRUE(plc_->isConnected(false));
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(deviceNames[d]);
        EXPECT_EQ(reg(d, "b")->getValInt16(), 0x0b00 + d);  // the other master block arrived
        EXPECT_EQ(reg(d, "gain")->getOutputValAsString(), std::to_string(0x0700 + d));
    }
}

TEST_P(SynchroTest, SlaveUploadWaitsUntilEverySlaveRegisterHasAValue) {
    for (SynchroMode mode : {SLAVE_SYNCHRO, FULL_SYNCHRO}) {
        SCOPED_TRACE(mode);
        std::string message;
        EXPECT_EQ(raisedCode([&] { plc_->connect(mode, true, false); }, &message),
                  DIAG_SLAVE_REGISTER_NOT_INITIALIZED);
        EXPECT_TRUE(vexlor_test::endsWith(message, ": first/mode")) << message;
        EXPECT_FALSE(plc_->isConnected(false));
        EXPECT_TRUE(peer_->requests().empty());
        disconnectForNextOpening();
    }
    setSlaves(1);
    std::string message;
    EXPECT_EQ(raisedCode([&] { plc_->connect(SLAVE_SYNCHRO, true, false); }, &message),
              DIAG_SLAVE_REGISTER_NOT_INITIALIZED);
    EXPECT_TRUE(vexlor_test::endsWith(message, ": second/mode")) << message;
    disconnectForNextOpening();

    setSlaves();
    plc_->connect(SLAVE_SYNCHRO, true, false);
    ASSERT_TRUE(plc_->isConnected(false));
    EXPECT_EQ(peer_->requests(), upload());
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(deviceNames[d]);
        EXPECT_EQ(peerWord(GetParam().setting, settingSize, d, 0), 0x0f00 + d);
        // Registers that are not retentive are not part of the upload.
        EXPECT_EQ(peerWord(GetParam().setting, settingSize, d, 2), 0);
    }

    // Every opening uploads again, with the values the client holds then.
    reg(2, "mode")->setValUInt16(0x0123);
    peer_->clearRequests();
    reconnect(SLAVE_SYNCHRO);
    EXPECT_EQ(peer_->requests(), upload());
    EXPECT_EQ(peerWord(GetParam().setting, settingSize, 2, 0), 0x0123);
}

TEST_P(SynchroTest, FullSynchroDownloadsThenUploadsAtEveryOpening) {
    setSlaves();
    std::vector<Seen> expected = download();
    const std::vector<Seen> up = upload();
    expected.insert(expected.end(), up.begin(), up.end());
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        peer_->clearRequests();
        plc_->connect(FULL_SYNCHRO, true, false);
        EXPECT_TRUE(plc_->isConnected(false));
        EXPECT_EQ(peer_->requests(), expected);
        disconnectForNextOpening();
    }
}

INSTANTIATE_TEST_SUITE_P(S7Layouts, SynchroTest,
                         ::testing::Values(vexlor_test::layouts[0], vexlor_test::layouts[1]),
                         layoutName);

}  // namespace
}  // namespace transfer_test
