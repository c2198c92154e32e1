// Group transfers of a cluster over three S7 controllers, each a Snap7 server that
// delays its replies: the group waits for all and runs them side by side. Also two
// client threads sharing one controller's worker.
#include <chrono>
#include <future>
#include <thread>

#include "TransferSuite.h"

namespace transfer_test {
namespace {

using Clock = std::chrono::steady_clock;

const Layout& layout = vexlor_test::layouts[0];  // S7, block mode
const char* const hosts[3] = {"plc-s7-1", "plc-s7-2", "plc-s7-3"};
const char* const addresses[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
constexpr std::chrono::milliseconds delay(300);

class GroupTest : public vexlor_test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        for (int p = 0; p < 3; ++p) {
            peers_[p] = std::make_unique<vexlor_test::S7Peer>(
                addresses[p], std::vector<int>{10, 11, 12}, 3 * acqSize);
            // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
            // server that did not start.
            ASSERT_TRUE(peers_[p]->started);
        }
    }
    void TearDown() override {
        // The base class is torn down first, while the servers its controllers talk to still
        // exist.
        ServiceTest::TearDown();
        for (auto& peer : peers_) peer.reset();
    }

    // Only the second controller takes `secondFile`, so a test can make it differ from its
    // neighbours. This also fills plcs_, which reg() needs: until then its pointers are null.
    Cluster* connectedCluster(const std::string& secondFile = dataFile(layout.file)) {
        Cluster* group = cluster();
        for (int p = 0; p < 3; ++p) {
            plcs_[p] = group->getPLC(hosts[p], p == 1 ? secondFile : dataFile(layout.file));
            plcs_[p]->connect(NO_SYNCHRO, true, false);
            EXPECT_TRUE(plcs_[p]->isConnected(false));
        }
        return group;
    }
    uint16_t peerWord(int p, uint64_t block, uint64_t memSize, int d, uint64_t byte) const {
        return layout.word(*peers_[p], block, memSize, d, byte);
    }
    void setPeerWord(int p, uint64_t block, uint64_t memSize, int d, uint64_t byte,
                     uint16_t value) {
        layout.setWord(*peers_[p], block, memSize, d, byte, value);
    }
    Register* reg(int p, int d, const char* name) const {
        return plcs_[p]->getDevice(deviceNames[d])->getRegister(name);
    }
    // Distinct for every controller and device and never zero, so neither a mix-up nor an
    // untouched word passes: p = 1, d = 2 gives 0x202.
    static uint16_t valueOf(int p, int d) { return static_cast<uint16_t>(0x100 * (p + 1) + d); }
    // Called once the controllers are connected and the values are set, so that only the transfer
    // under test is delayed and recorded.
    void slowDown() {
        for (auto& peer : peers_) {
            peer->server.setDelay(delay);
            peer->clearRequests();
        }
    }

    std::unique_ptr<vexlor_test::S7Peer> peers_[3];
    PLC* plcs_[3] = {};
};

TEST_F(GroupTest, ReceiveReturnsWhenAllControllersHaveReceivedAndRunsThemInParallel) {
    Cluster* group = connectedCluster();
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) setPeerWord(p, layout.acq, acqSize, d, 0, valueOf(p, d));
    slowDown();

    const Clock::time_point start = Clock::now();
    group->recv("Acq");
    const auto elapsed = Clock::now() - start;

    for (int p = 0; p < 3; ++p) {
        // In block mode the three devices' data travel in a single request, so each server sees
        // exactly one.
        EXPECT_EQ(peers_[p]->requests().size(), 1u);
        for (int d = 0; d < 3; ++d) EXPECT_EQ(reg(p, d, "a")->getValUInt16(), valueOf(p, d));
    }
    // One after the other would take three delays.
    EXPECT_GE(elapsed, delay);
    // The upper limit is 2 * 300 + 150 = 750 ms: well above one delay, to allow for a busy
    // machine, yet below the 900 ms of three transfers in a row.
    EXPECT_LT(elapsed, 2 * delay + delay / 2);
}

TEST_F(GroupTest, SendReturnsWhenAllControllersHoldTheBytesAndRunsThemInParallel) {
    Cluster* group = connectedCluster();
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) reg(p, d, "mode")->setValUInt16(valueOf(p, d));
    slowDown();

    const Clock::time_point start = Clock::now();
    group->send("Setting");
    const auto elapsed = Clock::now() - start;

    // The servers' memory is read straight after send returns, with no further wait, so a send
    // that came back early would show up here.
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(peerWord(p, layout.setting, settingSize, d, 0), valueOf(p, d));
    EXPECT_GE(elapsed, delay);
    // The same limits as for receiving: at least one delay of 300 ms, less than 750 ms.
    EXPECT_LT(elapsed, 2 * delay + delay / 2);
}

TEST_F(GroupTest, CopyInToOutCopiesTheReadWriteRegistersOfEveryController) {
    Cluster* group = connectedCluster();
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) {
            setPeerWord(p, layout.param, paramSize, d, 0, valueOf(p, d));
            // The second word is one higher than the first, so two swapped registers would be
            // noticed.
            setPeerWord(p, layout.param, paramSize, d, 2, static_cast<uint16_t>(valueOf(p, d) + 1));
        }
    group->recv("Param");
    // The servers' words are cleared after the receive. The values found at the end can then only
    // have come from the send, not from what was there before.
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) {
            setPeerWord(p, layout.param, paramSize, d, 0, 0);
            setPeerWord(p, layout.param, paramSize, d, 2, 0);
        }

    group->copyInToOut("Param");
    group->send("Param");

    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(peerWord(p, layout.param, paramSize, d, 0), valueOf(p, d));
            EXPECT_EQ(peerWord(p, layout.param, paramSize, d, 2), valueOf(p, d) + 1);
        }
    // An unknown block name is raised as an exception here, not handed back as a return value.
    EXPECT_EQ(raisedCode([&] { group->copyInToOut("Nope"); }), PARAM_UNKNOWN_BLOCK_NAME);
}

// A controller that lacks the block stops the group; the transfers already started
// are finished first, so their workers are free for the next client.
TEST_F(GroupTest, AControllerWithoutTheBlockStopsTheGroupAndLeavesNoWorkerReserved) {
    // The block is renamed in the second controller's file alone, so the group meets the failure
    // with one controller before it and one after it.
    const EditedParamFile renamed(layout.file, {{R"(<Block name="Acq" mode="read-only")",
                                                 R"(<Block name="Other" mode="read-only")"}});
    Cluster* group = connectedCluster(renamed.path());
    for (int d = 0; d < 3; ++d) setPeerWord(0, layout.acq, acqSize, d, 0, valueOf(0, d));

    EXPECT_EQ(raisedCode([&] { group->recv("Acq"); }), PARAM_UNKNOWN_BLOCK_NAME);
    // The first controller's transfer had been started before the failure, and its value is in
    // place as soon as the exception arrives.
    EXPECT_EQ(reg(0, 0, "a")->getValUInt16(), valueOf(0, 0));
    // The third controller comes after the failing one, and its transfer is never started.
    EXPECT_TRUE(peers_[2]->requests().empty());

    // The check runs on a thread of its own and reports through the promise, so a worker that
    // stays reserved fails the test after 10 seconds instead of blocking it forever.
    std::promise<void> done;
    std::thread other([&] {
        PLCTestPeer::recvAsync(*plcs_[0], "Acq");
        PLCTestPeer::waitAsync(*plcs_[0]);
        done.set_value();
    });
    const bool finished =
        done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the first controller's worker stayed reserved";
    // Joining a stuck thread would hang, and destroying a std::thread that is neither joined nor
    // detached ends the program.
    if (finished)
        other.join();
    else
        other.detach();
}

TEST_F(GroupTest, TwoClientThreadsShareOneWorkerOneTaskAtATime) {
    connectedCluster();
    PLC& plc = *plcs_[0];
    // A short delay makes each exchange last long enough for the two clients to get in each
    // other's way.
    peers_[0]->server.setDelay(std::chrono::milliseconds(5));
    peers_[0]->clearRequests();
    // The registers are set before the threads start, so the sender transmits the same values in
    // each round.
    for (int d = 0; d < 3; ++d) reg(0, d, "mode")->setValUInt16(valueOf(0, d));
    constexpr int rounds = 20;

    auto client = [&plc](bool sending) {
        for (int i = 0; i < rounds; ++i) {
            if (sending)
                PLCTestPeer::sendAsync(plc, "Setting");
            else
                PLCTestPeer::recvAsync(plc, "Acq");
            // Each client waits before it starts its next transfer, so it has at most one under
            // way.
            PLCTestPeer::waitAsync(plc);
        }
    };
    std::thread sender(client, true);
    std::thread receiver(client, false);
    sender.join();
    receiver.join();

    int reads = 0;
    int writes = 0;
    // The conditional yields the counter itself, not a copy, so the increment lands on `writes` or
    // `reads`.
    for (const auto& request : peers_[0]->requests()) (request.write ? writes : reads)++;
    // A lost or repeated task would move one of the counts away from 20.
    EXPECT_EQ(reads, rounds);
    EXPECT_EQ(writes, rounds);
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(peerWord(0, layout.setting, settingSize, d, 0), valueOf(0, d));
}

}  // namespace
}  // namespace transfer_test
