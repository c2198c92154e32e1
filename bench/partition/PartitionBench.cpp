// Cluster::recv of a 64-byte block over 40 controllers, 20 S7 and 20 Modbus, with 0, 10 %
// and 50 % of them behind a partition (nftables drops their packets, no reset), against
// the same recv over a second group of 40 that is all live, run alternately
// (BenchSupport.h): Library/GroupPartitioned/recv/<percent>. The partitioned ones are
// half of each family; the rows start once their links have met the partition and
// closed, so from then on they are answered at once and re-opened in the background.
// The counter live_ctl is how many controllers of the group answered. The all-live group
// reopens the partitioned ones after each row (a short re-opening schedule).
// Library/GroupLive/recv/40: the all-live group against its floor, the same exchanges
// without the library on 40 plain links gathered by one epoll loop (RawGroup.h); its
// ratio is the library's time over the floor's.
#include <benchmark/benchmark.h>
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "NetFilter.h"
#include "PlcSimulator.h"
#include "RawGroup.h"
#include "S7BenchPeer.h"

namespace {

using vexlor_bench::RawGroup;
using vexlor_test::NetFilter;

constexpr size_t PER_FAMILY = 20;
constexpr size_t GROUP = 2 * PER_FAMILY;
const std::string blockName = "b64";
constexpr uint16_t S7_DB = 2;
constexpr uint16_t MODBUS_FIRST_REGISTER = 50;  // byte address 100
constexpr uint16_t BLOCK_BYTES = 64;
const std::vector<int> percents = {0, 10, 50};
// Long enough for a loaded machine, short enough that a row starts soon.
constexpr double REPLY_TIMEOUT = 0.5;
constexpr double CONNECT_TIMEOUT = 1.0;

// Set 0 is the all-live group, set 1 the one partitioned.
std::string s7Address(int set, size_t k) {
    return "127.4." + std::to_string(set) + "." + std::to_string(k + 1);
}
std::string modbusAddress(int set, size_t k) {
    return "127.5." + std::to_string(set) + "." + std::to_string(k + 1);
}

// The first `percent` of each family of the partitioned set.
std::vector<std::string> partitionedAddresses(int percent) {
    std::vector<std::string> addresses;
    const size_t each = PER_FAMILY * static_cast<size_t>(percent) / 100;
    for (size_t k = 0; k < each; ++k) {
        addresses.push_back(s7Address(1, k));
        addresses.push_back(modbusAddress(1, k));
    }
    return addresses;
}

size_t answered(const Vexlor::GroupResults& results) {
    return static_cast<size_t>(std::count_if(results.begin(), results.end(),
                                             [](const Vexlor::GroupResult& r) { return r.result == 0; }));
}

struct Rig {
    vexlor_bench::TempParamFile s7File{"partition-bench-s7",
                                       vexlor_bench::blockModeFile(true, {{"b64", S7_DB, 64}})};
    vexlor_bench::TempParamFile mbFile{"partition-bench-mb",
                                       vexlor_bench::blockModeFile(false, {{"b64", 100, 64}})};
    std::unique_ptr<vexlor_bench::S7BenchPeer> s7Peer;
    std::vector<std::unique_ptr<VexlorSim::PlcSimulator>> simulators;
    Vexlor::Cluster* live = nullptr;
    Vexlor::Cluster* cut = nullptr;
    std::unique_ptr<RawGroup> floor;

    std::string startPeers() {
        std::vector<std::string> s7;
        for (const int set : {0, 1})
            for (size_t k = 0; k < PER_FAMILY; ++k) {
                s7.push_back(s7Address(set, k));
                simulators.push_back(
                    std::make_unique<VexlorSim::PlcSimulator>(mbFile.path(), modbusAddress(set, k)));
                simulators.back()->start();
            }
        s7Peer = std::make_unique<vexlor_bench::S7BenchPeer>(s7, vexlor_bench::S7PeerSettings{});
        s7Peer->addDataBlock(S7_DB, BLOCK_BYTES);
        return s7Peer->start();
    }

    // The group of one set, every controller open; empty, or why not.
    std::string build(int set, Vexlor::Cluster*& cluster) {
        cluster = Vexlor::Service::getInstance(0, nullptr)
                      ->getCluster("Partition", std::to_string(set));
        Vexlor::ClusterConfig config;
        config.setReplyTimeout(REPLY_TIMEOUT);
        config.setConnectTimeout(CONNECT_TIMEOUT);
        config.setReconnectDelays(0.2, 1.0, 0.1);
        cluster->setConfiguration(config);
        std::vector<Vexlor::PLC*> plcs;
        for (size_t k = 0; k < PER_FAMILY; ++k) {
            plcs.push_back(cluster->getPLC(s7Address(set, k), s7File.path()));
            plcs.push_back(cluster->getPLC(modbusAddress(set, k), mbFile.path()));
        }
        for (Vexlor::PLC* plc : plcs) plc->connect(Vexlor::NO_SYNCHRO, true, false);
        return vexlor_bench::unopened(plcs);
    }

    std::string buildFloor() {
        floor = std::make_unique<RawGroup>(RawGroup::Framing::Tpkt,
                                           RawGroup::s7ReadRequest(S7_DB, BLOCK_BYTES));
        for (size_t k = 0; k < PER_FAMILY; ++k) {
            std::string error = floor->add(s7Address(0, k), 102);
            if (error.empty())
                error = floor->add(modbusAddress(0, k), 502, RawGroup::Framing::Mbap,
                                   RawGroup::modbusReadRequest(MODBUS_FIRST_REGISTER,
                                                               BLOCK_BYTES / 2));
            if (!error.empty()) return "floor: " + error;
        }
        return std::string();
    }

    std::string setUp() {
        std::string error = startPeers();
        try {
            if (error.empty()) error = build(0, live);
            if (error.empty()) error = build(1, cut);
        } catch (const Vexlor::VexlorException& e) {
            error = e.what();
        }
        if (error.empty()) error = buildFloor();
        return error;
    }

    // Until every controller of the partitioned set answers again, at most `seconds`.
    bool allBack(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        Vexlor::GroupResults results;
        while (std::chrono::steady_clock::now() < until) {
            cut->recv(blockName, results);
            if (answered(results) == GROUP) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void tearDown() noexcept {
        floor.reset();
        Vexlor::Service::deleteInstance();
        if (s7Peer) s7Peer->stop();
        simulators.clear();
    }
};

Rig* rig = nullptr;

void partitionedCase(benchmark::State& state, int percent) {
    const std::vector<std::string> cut = partitionedAddresses(percent);
    std::unique_ptr<NetFilter> partition;
    if (!cut.empty()) {
        if (!NetFilter::available()) {
            state.SkipWithError("nft is not installed");
            return;
        }
        partition = std::make_unique<NetFilter>(cut, 100);
        if (!partition->ok()) {
            state.SkipWithError("the partition's rules were not taken");
            return;
        }
    }
    Vexlor::GroupResults results;
    // The links open meet the partition: their reply time-out, then they close.
    rig->cut->recv(blockName, results);
    size_t live = 0;
    vexlor_bench::alternate(
        state,
        [&] {
            rig->cut->recv(blockName, results);
            live = answered(results);
            return live == GROUP - cut.size();
        },
        [&] { return rig->live->recv(blockName) == 0; });
    state.counters["live_ctl"] = static_cast<double>(live);
    partition.reset();
    if (!rig->allBack(10.0)) state.SkipWithError("the partitioned controllers did not come back");
}

void floorCase(benchmark::State& state) {
    vexlor_bench::alternate(
        state, [&] { return rig->live->recv(blockName) == 0; },
        [&] { return rig->floor->exchange(GROUP); });
}

void registerAll() {
    for (const int percent : percents) {
        const std::string name = "Library/GroupPartitioned/recv/" + std::to_string(percent);
        benchmark::RegisterBenchmark(name.c_str(), [percent](benchmark::State& s) {
            partitionedCase(s, percent);
        })->UseManualTime();
    }
    benchmark::RegisterBenchmark("Library/GroupLive/recv/40", floorCase)->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("partition_bench", argc, argv, rig, registerAll);
}
