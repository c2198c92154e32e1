// Group transfers run in the calling thread as one loop, each controller's transfer on a
// fiber of its own, for every layout (S7 and Modbus, block and device mode): several
// exchanges one after the other on one fiber, an opening with its synchronization
// inside the loop, and an opening refused on one fiber.
#include <vexlor/interface/utility/TsCounter.h>

#include <filesystem>
#include <string>

#include "TransferSuite.h"

namespace transfer_test {

using vexlor_test::openingsEnded;
namespace {

struct Host {
    const char* name;
    const char* address;
};

const Host s7Hosts[3] = {
    {"plc-s7-1", "127.0.0.11"}, {"plc-s7-2", "127.0.0.12"}, {"plc-s7-3", "127.0.0.13"}};
const Host modbusHosts[3] = {
    {"plc-mb-1", "127.0.0.20"}, {"plc-mb-2", "127.0.0.21"}, {"plc-mb-3", "127.0.0.22"}};

size_t threadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Different for every controller, device and register.
uint16_t valueOf(int p, int d, int field) {
    return static_cast<uint16_t>(0x1000 * (p + 1) + 0x100 * d + field);
}

class GroupLoopTest : public vexlor_test::ServiceTest,
                      public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        TsCounter::resetTestClock();
        for (int p = 0; p < 3; ++p) {
            peers_[p] = GetParam().makePeer(host(p).address);
            plcs_[p] = cluster()->getPLC(host(p).name, dataFile(GetParam().file));
            for (int d = 0; d < 3; ++d) {
                setPeerWord(p, GetParam().acq, acqSize, d, 0, valueOf(p, d, 0));
                setPeerWord(p, GetParam().acq, acqSize, d, 2, valueOf(p, d, 2));
                setPeerWord(p, GetParam().param, paramSize, d, 0, valueOf(p, d, 4));
            }
        }
    }
    void TearDown() override {
        ServiceTest::TearDown();
        for (auto& peer : peers_) peer.reset();
        TsCounter::resetTestClock();
    }

    const Host& host(int p) const { return GetParam().s7 ? s7Hosts[p] : modbusHosts[p]; }
    Register* reg(int p, int d, const char* name) const {
        return plcs_[p]->getDevice(deviceNames[d])->getRegister(name);
    }
    void setPeerWord(int p, uint64_t block, uint64_t memSize, int d, uint64_t byte,
                     uint16_t value) {
        GetParam().setWord(*peers_[p], block, memSize, d, byte, value);
    }
    uint16_t peerWord(int p, uint64_t block, uint64_t memSize, int d, uint64_t byte) const {
        return GetParam().word(*peers_[p], block, memSize, d, byte);
    }
    std::vector<Seen> allDeviceRequests(int p, bool write, uint64_t block, uint64_t memSize) const {
        if (GetParam().blockMode) return {peers_[p]->expected(write, block, 0, 3 * memSize)};
        std::vector<Seen> seen;
        for (uint64_t device : GetParam().device)
            seen.push_back(peers_[p]->expected(write, device, block, memSize));
        return seen;
    }
    void setSlaves(int p) {
        for (int d = 0; d < 3; ++d) reg(p, d, "mode")->setValUInt16(valueOf(p, d, 6));
    }
    void expectAcqOf(int p) const {
        for (int d = 0; d < 3; ++d) {
            SCOPED_TRACE(std::string(host(p).name) + "/" + deviceNames[d]);
            EXPECT_EQ(reg(p, d, "a")->getValUInt16(), valueOf(p, d, 0));
        }
    }
    void clearRequests() {
        for (auto& peer : peers_) peer->clearRequests();
    }

    std::unique_ptr<vexlor_test::Peer> peers_[3];
    PLC* plcs_[3] = {};
};

TEST_P(GroupLoopTest, EveryControllerMovesItsOwnBytesInItsOwnExchanges) {
    for (int p = 0; p < 3; ++p) {
        plcs_[p]->connect(NO_SYNCHRO, true, false);
        for (int d = 0; d < 3; ++d) reg(p, d, "mode")->setValUInt16(valueOf(p, d, 8));
    }
    clearRequests();
    const size_t threads = threadCount();

    EXPECT_EQ(cluster()->recv("Acq"), 0);
    EXPECT_EQ(cluster()->send("Setting"), 0);
    EXPECT_EQ(threadCount(), threads) << "the controllers' workers were started";

    for (int p = 0; p < 3; ++p) {
        expectAcqOf(p);
        std::vector<Seen> expected = allDeviceRequests(p, false, GetParam().acq, acqSize);
        const std::vector<Seen> sent = allDeviceRequests(p, true, GetParam().setting, settingSize);
        expected.insert(expected.end(), sent.begin(), sent.end());
        // In device mode one exchange per device, in device order, on the same fiber.
        EXPECT_EQ(peers_[p]->requests(), expected) << host(p).name;
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(peerWord(p, GetParam().setting, settingSize, d, 0), valueOf(p, d, 8));
    }
}

// Several blocks of every controller in one group call: each controller's values its
// own; on S7 a controller's areas travel in one request.
TEST_P(GroupLoopTest, SeveralBlocksOfEveryControllerInOneCall) {
    for (int p = 0; p < 3; ++p) plcs_[p]->connect(NO_SYNCHRO, true, false);
    uint64_t before[3];
    for (int p = 0; p < 3; ++p) before[p] = plcs_[p]->getLinkStats().requests;
    GroupResults results;
    const std::vector<std::string> received = {"Acq", "Param"};
    EXPECT_EQ(cluster()->recv(received, &results), 0);
    ASSERT_EQ(results.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(host(p).name);
        EXPECT_EQ(results[static_cast<size_t>(p)].result, 0);
        expectAcqOf(p);
        for (int d = 0; d < 3; ++d) EXPECT_EQ(reg(p, d, "gain")->getValUInt16(), valueOf(p, d, 4));
        if (GetParam().s7 && !vexlor_test::onSnap7Engine()) {
            EXPECT_EQ(plcs_[p]->getLinkStats().requests - before[p], 1u);
        }
        for (int d = 0; d < 3; ++d) {
            reg(p, d, "mode")->setValUInt16(valueOf(p, d, 9));
            reg(p, d, "gain")->setValUInt16(valueOf(p, d, 10));
        }
    }
    EXPECT_EQ(cluster()->send(std::vector<std::string>{"Setting", "Param"}), 0);
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(peerWord(p, GetParam().setting, settingSize, d, 0), valueOf(p, d, 9));
            EXPECT_EQ(peerWord(p, GetParam().param, paramSize, d, 0), valueOf(p, d, 10));
        }
    EXPECT_THROW(cluster()->recv(std::vector<std::string>{"Acq", "NoSuchBlock"}), VexlorException);
}

// The first transfer of an enabled link opens it inside the loop: each controller's
// fiber downloads its masters, uploads its slaves, then moves the group's block.
// A group opens no link on its path: members whose link is not open answer at once and
// open in the background, with their synchronization, before the next group transfer.
TEST_P(GroupLoopTest, AnOpeningOffThePathSynchronizesBeforeTheNextTransfer) {
    for (int p = 0; p < 3; ++p) {
        setSlaves(p);
        plcs_[p]->connect(FULL_SYNCHRO, false, false);
        EXPECT_FALSE(plcs_[p]->isConnected(false));
    }

    GroupResults results;
    EXPECT_EQ(cluster()->recv("Acq", results), COMM_NOT_CONNECTED_YET);
    ASSERT_EQ(results.size(), 3u);
    for (const GroupResult& r : results) EXPECT_EQ(r.result, COMM_NOT_CONNECTED_YET);
    ASSERT_TRUE(openingsEnded());
    EXPECT_EQ(cluster()->recv("Acq"), 0);

    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(host(p).name);
        EXPECT_TRUE(plcs_[p]->isConnected(false));
        std::vector<Seen> expected = allDeviceRequests(p, false, GetParam().param, paramSize);
        for (const auto& part : {allDeviceRequests(p, true, GetParam().setting, settingSize),
                                 allDeviceRequests(p, false, GetParam().acq, acqSize)})
            expected.insert(expected.end(), part.begin(), part.end());
        // A Modbus opening probes the controller first.
        const std::vector<Seen> seen = peers_[p]->requests();
        ASSERT_GE(seen.size(), expected.size());
        EXPECT_EQ(std::vector<Seen>(seen.end() - expected.size(), seen.end()), expected);
        expectAcqOf(p);
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(reg(p, d, "gain")->getValUInt16(), valueOf(p, d, 4));
            EXPECT_EQ(peerWord(p, GetParam().setting, settingSize, d, 0), valueOf(p, d, 6));
        }
    }
}

// The opening of the second controller is refused (a slave register without a value):
// the groups after it report that refusal for it alone, the others transfer, and once
// the register is set its link opens for the next group.
TEST_P(GroupLoopTest, AnOpeningRefusedForOneLeavesTheOthersAndTheNextGroups) {
    for (int p = 0; p < 3; ++p) {
        if (p != 1) setSlaves(p);
        plcs_[p]->connect(SLAVE_SYNCHRO, false, false);
    }

    EXPECT_EQ(cluster()->recv("Acq"), COMM_NOT_CONNECTED_YET);
    ASSERT_TRUE(openingsEnded());
    GroupResults results;
    EXPECT_EQ(cluster()->recv("Acq", results), DIAG_SLAVE_REGISTER_NOT_INITIALIZED);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].result, 0);
    EXPECT_EQ(results[1].plc, plcs_[1]);
    EXPECT_EQ(results[1].result, DIAG_SLAVE_REGISTER_NOT_INITIALIZED);
    EXPECT_EQ(results[2].result, 0);
    expectAcqOf(0);
    expectAcqOf(2);
    EXPECT_TRUE(peers_[1]->requests().empty());
    EXPECT_EQ(reg(1, 0, "a")->getValUInt16(), 0);
    ASSERT_TRUE(openingsEnded());  // the group asked for another attempt, not due yet

    setSlaves(1);
    TsCounter::advanceTestClock(3000000);  // microseconds: past the 2 s delay
    // The attempt is due: the background opener may have made it already (0), be making
    // it (not connected yet), or not have begun (the last refusal); the group waits
    // for none of them.
    const int32_t due = cluster()->recv("Acq");
    EXPECT_TRUE(due == 0 || due == COMM_NOT_CONNECTED_YET ||
                due == DIAG_SLAVE_REGISTER_NOT_INITIALIZED)
        << due;
    ASSERT_TRUE(openingsEnded());
    EXPECT_EQ(cluster()->recv("Acq"), 0);
    expectAcqOf(1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GroupLoopTest, ::testing::ValuesIn(vexlor_test::layouts),
                         layoutName);

}  // namespace
}  // namespace transfer_test
