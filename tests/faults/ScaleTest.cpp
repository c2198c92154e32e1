// Many controllers in one process: the Modbus layer's table of 64 channels at its limit,
// and a hundred controllers built from one parameter file.
#include <LibmodbusServer.h>
#include <PlcSimulator.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vexlor/interface/utility/TsCounter.h>
#include <vexlor/protocol/core/vexlor.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "FaultTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

// Names fault-plc-1 ... fault-plc-N on 127.0.1.1 ... 127.0.1.N, added to the hosts file of
// the test namespace for as long as the object lives: a file of our own bound over it
// inside the test's private mount namespace, never the machine's.
class ExtraHosts {
public:
    explicit ExtraHosts(int count) {
        std::ostringstream text;
        text << std::ifstream("/etc/hosts").rdbuf();
        for (int i = 1; i <= count; ++i) text << "127.0.1." << i << "\t" << name(i) << "\n";
        char path[] = "/tmp/vexlor-fault-hosts-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return;
        close(fd);
        path_ = path;
        std::ofstream(path_) << text.str();
        mounted_ = mount(path_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~ExtraHosts() {
        if (mounted_) umount2("/etc/hosts", 0);
        if (!path_.empty()) unlink(path_.c_str());
    }
    ExtraHosts(const ExtraHosts&) = delete;
    ExtraHosts& operator=(const ExtraHosts&) = delete;

    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    static std::string name(int i) { return "fault-plc-" + std::to_string(i); }

private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

// Channels the layer can still give, counted by taking them all; given back after.
int freeChannels() {
    std::vector<int> taken;
    for (int cid; (cid = IeMdbOpen(nullptr, "127.0.0.1", 0)) >= 0;) taken.push_back(cid);
    for (int cid : taken) IeMdbClose(cid);
    return static_cast<int>(taken.size());
}

class ScaleTest : public ControllerTest {
protected:
    std::vector<PLC*> controllers(int count, const char* file) {
        Cluster* cluster = Service::getInstance(0, nullptr)->getCluster("FaultClass", "1");
        std::vector<PLC*> plcs;
        for (int i = 1; i <= count; ++i)
            plcs.push_back(cluster->getPLC(ExtraHosts::name(i), dataFile(file)));
        return plcs;
    }
};

int connectedCount(const std::vector<PLC*>& plcs) {
    int count = 0;
    for (PLC* plc : plcs) count += plc->isConnected(false) ? 1 : 0;
    return count;
}

// Each Modbus connection keeps a read and a write channel of the 64: 32 controllers open,
// the others' openings are refused like an unreachable controller's, keep nothing of the
// table and try again on the reconnection schedule.
TEST_F(ScaleTest, SixtyFourModbusControllersShareTheTableOf64Channels) {
    const ExtraHosts hosts(64);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    LibmodbusServer server;  // every local address: one server plays the 64 controllers
    server.fillPattern();
    ASSERT_TRUE(server.start("0.0.0.0"));
    const std::vector<PLC*> plcs = controllers(64, "fault_mb.vexlorparam");
    const std::vector<PLC*> first(plcs.begin(), plcs.begin() + 32);
    const std::vector<PLC*> rest(plcs.begin() + 32, plcs.end());

    for (PLC* plc : first) plc->connect(NO_SYNCHRO, true, false);
    EXPECT_EQ(connectedCount(first), 32);
    EXPECT_EQ(freeChannels(), 0);

    // The other 32 at once, from threads of their own.
    Log::topics_ = COMM;
    const std::string log = stderrOf([&] {
        std::vector<std::thread> threads;
        for (PLC* plc : rest)
            threads.emplace_back([plc] {
                const std::string message = notOpenedMessage(plc);
                EXPECT_TRUE(endsWith(message,
                                     "no free channel of the Modbus layer, or an "
                                     "unknown host"))
                    << message;
            });
        for (std::thread& thread : threads) thread.join();
    });
    Log::topics_ = 0;
    EXPECT_EQ(connectedCount(rest), 0);
    EXPECT_EQ(occurrences(log, "has failed. Next attempt to reconnect in 2s"), 32);
    EXPECT_EQ(freeChannels(), 0);

    // A group transfer on all 64 worker threads at once: the open ones receive, the others
    // transfer nothing and keep their registers as they were (never received).
    const std::vector<RegisterState> never = registersOf(rest.front());
    EXPECT_EQ(plcs.front()->getCluster()->recv("Acq"), COMM_NOT_CONNECTED_YET);
    for (PLC* plc : first) EXPECT_NE(registersOf(plc)[0].stamp.tv_sec, 0) << plc->getName();
    for (PLC* plc : rest) EXPECT_EQ(registersOf(plc), never) << plc->getName();

    // Two channels given back serve the next opening on the schedule.
    first.front()->disconnect();
    EXPECT_EQ(freeChannels(), 2);
    TsCounter::advanceTestClock(2 * SECOND);
    EXPECT_EQ(rest.front()->recv("Acq"), 0);
    EXPECT_TRUE(rest.front()->isConnected(false));
    EXPECT_NE(registersOf(rest.front())[0].stamp.tv_sec, 0);
    EXPECT_EQ(freeChannels(), 0);
}

// One parameter file, a hundred controllers of one design on a hundred hosts, each with
// its devices, blocks, worker thread and two Snap7 clients.
TEST_F(ScaleTest, HundredControllersFromOneParameterFile) {
    const ExtraHosts hosts(100);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    VexlorSim::PlcSimulator sim(dataFile("fault_s7.vexlorparam"), "0.0.0.0");
    sim.poke(10, 0, std::vector<uint8_t>(FAULT_BLOCK_BYTES, 0x5A));
    sim.start();
    const std::vector<PLC*> plcs = controllers(100, "fault_s7.vexlorparam");
    EXPECT_EQ(std::set<PLC*>(plcs.begin(), plcs.end()).size(), 100u);
    EXPECT_EQ(plcs.front()->getCluster()->getPLCMap().size(), 100u);

    for (PLC* plc : plcs) plc->connect(NO_SYNCHRO, true, false);
    EXPECT_EQ(connectedCount(plcs), 100);
    const std::vector<RegisterState> never = registersOf(plcs.front());
    EXPECT_EQ(plcs.front()->getCluster()->recv("Acq"), 0);
    for (PLC* plc : plcs) {
        SCOPED_TRACE(plc->getName());
        expectReceived(registersOf(plc), 0x5A, never);
    }
    Service::deleteInstance();
}

}  // namespace
