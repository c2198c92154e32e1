// Controllers coming and going while others transfer, and controllers of many
// threads resolving their names and opening their links at the same moment: the
// process-wide pieces (the Modbus layer's channel table, name resolution, the XML
// reader, the log masks) are shared by all of them.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ConcurrencySupport.h"

namespace concurrency_test {
namespace {

class ConcurrentLifecycleTest : public vexlor_test::ConcurrencyTest,
                                public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        ConcurrencyTest::SetUp();
        if (IsSkipped()) return;
        for (int p = 0; p < 2; ++p) {
            peers_[p] = startedPeer(GetParam(), hostOf(GetParam(), p));
            ASSERT_NE(peers_[p], nullptr);
            vexlor_test::fillAcq(*peers_[p], GetParam(), hostOf(GetParam(), p).index);
        }
    }
    void TearDown() override {
        ConcurrencyTest::TearDown();
        for (auto& peer : peers_) peer.reset();
    }

    std::unique_ptr<vexlor_test::Peer> peers_[2];
};

// One controller transfers on a client thread and on its worker while other
// controllers, of another design, are made, connected, used and deleted in two more
// threads: each keeps to its own link and channels, and each deletion stops only its
// own worker.
TEST_P(ConcurrentLifecycleTest, ControllersBuiltAndDestroyedWhileOthersTransfer) {
    constexpr int lives = 6;
    const Host& busyHost = hostOf(GetParam(), 0);
    const Host& otherHost = hostOf(GetParam(), 1);
    const std::string file = dataFile(GetParam().file);
    PLC& busy = *cluster()->getPLC(busyHost.name, file);
    busy.connect(NO_SYNCHRO, true, false);
    ASSERT_TRUE(busy.isConnected(false));
    vexlor_test::setSetting(busy, busyHost.index);
    Cluster* others = cluster("OtherDesign");

    std::atomic<bool> living{true};
    std::atomic<int> busyFailed{0};
    std::atomic<int> livesDone{0};
    runTogether({[&] {
                     while (living)
                         if (busy.recv("Acq") != 0 || !acqHolds(busy, busyHost.index)) ++busyFailed;
                 },
                 [&] {
                     while (living) {
                         PLCTestPeer::sendAsync(busy, "Setting");
                         PLCTestPeer::waitAsync(busy);
                     }
                 },
                 [&] {
                     for (int i = 0; i < lives; ++i) {
                         std::unique_ptr<PLC> plc =
                             PLCTestPeer::make(others, otherHost.name, otherHost.address, file);
                         plc->connect(NO_SYNCHRO, true, false);
                         if (plc->isConnected(false) && plc->recv("Acq") == 0 &&
                             acqHolds(*plc, otherHost.index))
                             ++livesDone;
                     }
                     living = false;
                 },
                 [&] {
                     // Never connected: deleting it still disables the connection it
                     // makes on the way out.
                     for (int i = 0; i < lives; ++i)
                         PLCTestPeer::make(others, otherHost.name, otherHost.address, file);
                 }});

    EXPECT_EQ(busyFailed, 0);
    EXPECT_EQ(livesDone, lives);
    EXPECT_TRUE(vexlor_test::settingArrived(*peers_[0], GetParam(), busyHost.index));
}

INSTANTIATE_TEST_SUITE_P(BlockMode, ConcurrentLifecycleTest,
                         ::testing::Values(s7Layout, modbusLayout),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- name resolution

class ConcurrentResolutionTest : public vexlor_test::ConcurrencyTest {};

// Every thread asks a cluster of its own for a controller, by name, in capitals or by
// address, at the same moment; then all of them connect at once and receive. The first
// links of the process are opened here, all together.
TEST_F(ConcurrentResolutionTest, ControllersOfManyThreadsResolveAndConnectAtOnce) {
    std::vector<std::unique_ptr<vexlor_test::Peer>> peers;
    for (int p = 0; p < 3; ++p) {
        peers.push_back(s7Layout.makePeer(vexlor_test::s7Hosts[p].address));
        peers.push_back(modbusLayout.makePeer(vexlor_test::modbusHosts[p].address));
    }
    for (const auto& peer : peers) ASSERT_TRUE(vexlor_test::started(*peer));
    struct Request {
        const Layout* layout;
        const Host* host;
        std::string id;  // as the client names the controller
    };
    std::vector<Request> requests;
    for (int p = 0; p < 3; ++p) {
        for (const Layout* layout : {&s7Layout, &modbusLayout}) {
            const Host& host = hostOf(*layout, p);
            std::string upper = host.name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& id : {std::string(host.name), std::string(host.address), upper})
                requests.push_back({layout, &host, id});
        }
    }
    for (int p = 0; p < 3; ++p) vexlor_test::fillAcq(*peers[2 * p], s7Layout, p);
    for (int p = 0; p < 3; ++p) vexlor_test::fillAcq(*peers[2 * p + 1], modbusLayout, 3 + p);

    std::vector<Cluster*> clusters;
    for (size_t i = 0; i < requests.size(); ++i)
        clusters.push_back(cluster("Resolving" + std::to_string(i)));
    std::vector<PLC*> plcs(requests.size(), nullptr);
    std::vector<int> unknown(requests.size(), 0);
    std::vector<std::function<void()>> bodies;
    for (size_t i = 0; i < requests.size(); ++i)
        bodies.push_back([&, i] {
            plcs[i] = clusters[i]->getPLC(requests[i].id, dataFile(requests[i].layout->file));
            try {
                clusters[i]->getPLC("plc-nowhere", dataFile(requests[i].layout->file));
            } catch (const VexlorException& e) {
                if (e.getCode() == PARAM_UNKNOWN_PLC_HOSTNAME) unknown[i] = 1;
            }
        });
    runTogether(bodies);

    bodies.clear();
    std::vector<int> received(requests.size(), 0);
    for (size_t i = 0; i < requests.size(); ++i)
        bodies.push_back([&, i] {
            plcs[i]->connect(NO_SYNCHRO, true, false);
            received[i] = plcs[i]->isConnected(false) && plcs[i]->recv("Acq") == 0 &&
                          acqHolds(*plcs[i], requests[i].host->index);
        });
    runTogether(bodies);

    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].id);
        EXPECT_EQ(plcs[i]->getName(), requests[i].host->name);
        EXPECT_EQ(plcs[i]->getIPAddress(), requests[i].host->address);
        EXPECT_EQ(unknown[i], 1);
        EXPECT_EQ(received[i], 1);
    }
}

}  // namespace
}  // namespace concurrency_test
