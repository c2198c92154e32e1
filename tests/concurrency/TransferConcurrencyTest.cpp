// Transfers from several threads at once, against real peers (a Snap7 server, a
// libmodbus server): one block received and sent synchronously and through the worker
// at the same time, group transfers of a cluster from two threads, and a controller
// disconnected and connected again while its blocks are being moved. Run under
// ThreadSanitizer by `make tsan`; the checks below hold in any build.
#include <chrono>
#include <memory>
#include <thread>

#include "ClusterSettings.h"
#include "ConcurrencySupport.h"

namespace concurrency_test {
namespace {

using vexlor_test::settingArrived;

constexpr int rounds = 25;

int countRequests(const vexlor_test::Peer& peer, bool writes) {
    int count = 0;
    for (const vexlor_test::Seen& seen : peer.requests())
        if (seen.write == writes) ++count;
    return count;
}

// ---------------------------------------------------------------- one block, many threads

class ConcurrentTransferTest : public vexlor_test::ConcurrencyTest,
                               public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        ConcurrencyTest::SetUp();
        if (IsSkipped()) return;
        peer_ = startedPeer(GetParam(), host());
        ASSERT_NE(peer_, nullptr);
        plc_ = cluster()->getPLC(host().name, dataFile(GetParam().file));
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
        vexlor_test::fillAcq(*peer_, GetParam(), host().index);
        vexlor_test::setSetting(*plc_, host().index);
        peer_->clearRequests();
    }
    void TearDown() override {
        ConcurrencyTest::TearDown();
        peer_.reset();
    }
    const Host& host() const { return hostOf(GetParam(), 0); }

    std::unique_ptr<vexlor_test::Peer> peer_;
    PLC* plc_ = nullptr;
};

// The block's buffer lock serializes the synchronous transfers of client threads with
// the worker's asynchronous ones: every transfer is made, none mixes with another.
TEST_P(ConcurrentTransferTest, SyncAndAsyncTransfersOfOneBlockFromSeveralThreads) {
    std::atomic<int> failed{0};
    const auto recvSync = [&] {
        for (int i = 0; i < rounds; ++i)
            if (plc_->recv("Acq") != 0) ++failed;
    };
    const auto sendSync = [&] {
        for (int i = 0; i < rounds; ++i)
            if (plc_->send("Setting") != 0) ++failed;
    };
    const auto viaWorker = [&](bool send) {
        for (int i = 0; i < rounds; ++i) {
            if (send)
                PLCTestPeer::sendAsync(*plc_, "Setting");
            else
                PLCTestPeer::recvAsync(*plc_, "Acq");
            PLCTestPeer::waitAsync(*plc_);
        }
    };
    runTogether(
        {recvSync, recvSync, [&] { viaWorker(false); }, sendSync, [&] { viaWorker(true); }});

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(countRequests(*peer_, false), 3 * rounds);
    EXPECT_EQ(countRequests(*peer_, true), 2 * rounds);
    EXPECT_TRUE(acqHolds(*plc_, host().index));
    EXPECT_TRUE(settingArrived(*peer_, GetParam(), host().index));
}

INSTANTIATE_TEST_SUITE_P(BlockMode, ConcurrentTransferTest,
                         ::testing::Values(s7Layout, modbusLayout),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- group transfers

class ConcurrentGroupTest : public vexlor_test::ConcurrencyTest {
protected:
    void SetUp() override {
        ConcurrencyTest::SetUp();
        if (IsSkipped()) return;
        group_ = cluster();
        for (int p = 0; p < 3; ++p) {
            const Host& host = vexlor_test::s7Hosts[p];
            peers_[p] = startedPeer(s7Layout, host);
            ASSERT_NE(peers_[p], nullptr);
            plcs_[p] = group_->getPLC(host.name, dataFile(s7Layout.file));
            plcs_[p]->connect(NO_SYNCHRO, true, false);
            ASSERT_TRUE(plcs_[p]->isConnected(false));
            vexlor_test::fillAcq(*peers_[p], s7Layout, host.index);
            vexlor_test::setSetting(*plcs_[p], host.index);
            peers_[p]->clearRequests();
        }
    }
    void TearDown() override {
        ConcurrencyTest::TearDown();
        for (auto& peer : peers_) peer.reset();
    }

    Cluster* group_ = nullptr;
    std::unique_ptr<vexlor_test::Peer> peers_[3];
    PLC* plcs_[3] = {};
};

// Two client threads run group transfers over the same controllers while a third
// moves another block of one of them: the workers take one task at a time, in the
// same controller order for every group, so nothing waits on anything forever.
TEST_F(ConcurrentGroupTest, GroupTransfersFromTwoThreadsWithOneControllerBusyBesides) {
    std::atomic<int> failed{0};
    runTogether({[&] {
                     for (int i = 0; i < rounds; ++i) group_->recv("Acq");
                 },
                 [&] {
                     for (int i = 0; i < rounds; ++i) group_->send("Setting");
                 },
                 [&] {
                     for (int i = 0; i < rounds; ++i)
                         if (plcs_[1]->recv("Param") != 0) ++failed;
                 }});

    EXPECT_EQ(failed, 0);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(vexlor_test::s7Hosts[p].name);
        EXPECT_EQ(countRequests(*peers_[p], false), p == 1 ? 2 * rounds : rounds);
        EXPECT_EQ(countRequests(*peers_[p], true), rounds);
        EXPECT_TRUE(acqHolds(*plcs_[p], vexlor_test::s7Hosts[p].index));
        EXPECT_TRUE(settingArrived(*peers_[p], s7Layout, vexlor_test::s7Hosts[p].index));
    }
}

// Two client threads' group transfers run as two loops, each controller's transfer on
// a fiber, while a third thread receives the same block of one controller: the block's
// buffer lock, held by a fiber across its waits, lets one transfer in at a time.
TEST_F(ConcurrentGroupTest, TwoGroupLoopsAndASynchronousReceiveOfTheSameBlock) {
    std::atomic<int> failed{0};
    const auto groups = [&] {
        for (int i = 0; i < rounds; ++i)
            if (group_->recv("Acq") != 0) ++failed;
    };
    runTogether({groups, groups, [&] {
                     for (int i = 0; i < rounds; ++i)
                         if (plcs_[1]->recv("Acq") != 0) ++failed;
                 }});

    EXPECT_EQ(failed, 0);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(vexlor_test::s7Hosts[p].name);
        EXPECT_EQ(countRequests(*peers_[p], false), (p == 1 ? 3 : 2) * rounds);
        EXPECT_TRUE(acqHolds(*plcs_[p], vexlor_test::s7Hosts[p].index));
    }
}

// Two designs' clusters over the same three controllers with shared connections: each
// controller's two group loops, one per client thread, meet on one link and its locks.
TEST_F(ConcurrentGroupTest, GroupLoopsOfTwoDesignsOnSharedConnections) {
    Cluster* designs[2] = {cluster("BlkClass", "2.0"), cluster("BlkClass", "3.0")};
    PLC* shared[2][3] = {};
    for (int c = 0; c < 2; ++c) {
        vexlor_test::configure(designs[c], [&](Vexlor::ClusterConfig& c) { c.setSharedConnection(true); });
        for (int p = 0; p < 3; ++p) {
            shared[c][p] =
                designs[c]->getPLC(vexlor_test::s7Hosts[p].name, dataFile(s7Layout.file));
            shared[c][p]->connect(NO_SYNCHRO, true, false);
        }
    }
    for (auto& peer : peers_) peer->clearRequests();
    std::atomic<int> failed{0};
    const auto groups = [&](Cluster* design) {
        return [&, design] {
            for (int i = 0; i < rounds; ++i)
                if (design->recv("Acq") != 0) ++failed;
        };
    };
    runTogether({groups(designs[0]), groups(designs[1])});

    EXPECT_EQ(failed, 0);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(vexlor_test::s7Hosts[p].name);
        ASSERT_TRUE(shared[0][p]->isSharedConnection());
        EXPECT_EQ(shared[0][p]->getConnection(), shared[1][p]->getConnection());
        EXPECT_EQ(countRequests(*peers_[p], false), 2 * rounds);
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(acqHolds(*shared[c][p], vexlor_test::s7Hosts[p].index));
    }
}

// ---------------------------------------------------------------- disconnect

class ConcurrentDisconnectTest : public vexlor_test::ConcurrencyTest,
                                 public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        ConcurrencyTest::SetUp();
        if (IsSkipped()) return;
        TsCounter::resetTestClock();
        // The steady controller connects first, so that it holds the first channels of
        // the Modbus layer: a stale channel number of the other would be one of them.
        for (int p : {1, 0}) {
            const Host& host = hostOf(GetParam(), p);
            peers_[p] = startedPeer(GetParam(), host);
            ASSERT_NE(peers_[p], nullptr);
            vexlor_test::fillAcq(*peers_[p], GetParam(), host.index);
            plcs_[p] = cluster()->getPLC(host.name, dataFile(GetParam().file));
            plcs_[p]->connect(NO_SYNCHRO, true, false);
            ASSERT_TRUE(plcs_[p]->isConnected(false));
        }
    }
    void TearDown() override {
        ConcurrencyTest::TearDown();
        for (auto& peer : peers_) peer.reset();
        TsCounter::resetTestClock();
    }

    std::unique_ptr<vexlor_test::Peer> peers_[2];
    PLC* plcs_[2] = {};
};

// While one controller is disconnected and connected again and again, its transfers
// either move its own bytes or nothing: a transfer caught by the closing never uses a
// channel that now belongs to another controller, and the other controller's transfers
// go on untouched.
TEST_P(ConcurrentDisconnectTest, TransfersCaughtByADisconnectMoveNothingForeign) {
    const int toggled = hostOf(GetParam(), 0).index;
    const int steady = hostOf(GetParam(), 1).index;
    PLC& plc = *plcs_[0];
    std::atomic<bool> toggling{true};
    std::atomic<int> foreign{0};
    std::atomic<int> steadyFailed{0};
    const auto untilDone = [&](const std::function<void()>& step) {
        return [&, step] {
            while (toggling) step();
        };
    };
    runTogether({untilDone([&] {
                     plc.recv("Acq");
                     if (!acqHolds(plc, toggled, true)) ++foreign;
                 }),
                 untilDone([&] { plc.send("Setting"); }), untilDone([&] {
                     PLCTestPeer::recvAsync(plc, "Param");
                     PLCTestPeer::waitAsync(plc);
                 }),
                 untilDone([&] {
                     if (plcs_[1]->recv("Acq") != 0 || !acqHolds(*plcs_[1], steady)) ++steadyFailed;
                 }),
                 [&] {
                     for (int k = 0; k < 8; ++k) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         plc.disconnect();
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         // Past the reconnection delay, so that connect opens at once.
                         TsCounter::advanceTestClock(3'000'000);
                         plc.connect(NO_SYNCHRO, true, false);
                     }
                     toggling = false;
                 }});

    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(steadyFailed, 0);
    ASSERT_TRUE(plc.isConnected(false));
    EXPECT_EQ(plc.recv("Acq"), 0);
    EXPECT_TRUE(acqHolds(plc, toggled));
}

INSTANTIATE_TEST_SUITE_P(BlockMode, ConcurrentDisconnectTest,
                         ::testing::Values(s7Layout, modbusLayout),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace concurrency_test
