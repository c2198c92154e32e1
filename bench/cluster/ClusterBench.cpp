// Cluster::recv of one block over 8 controllers whose simulators wait 5 ms before each
// reply, against one of those controllers' PLC::recv: the group runs its controllers
// side by side on their worker threads, so it should cost one transfer, not eight.
// S7 and Modbus, each its own group of the same 8 hosts: Library/Cluster8/recv/<family>,
// group and single transfer run alternately (BenchSupport.h, alternate).
#include <benchmark/benchmark.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PlcSimulator.h"

namespace {

using vexlor_bench::BenchBlock;

constexpr int CONTROLLERS = 8;
constexpr std::chrono::milliseconds REPLY_DELAY(5);
// One request each: a block that fits one S7 PDU and one Modbus request.
const std::vector<BenchBlock> s7Blocks = {{"b64", 2, 64}};
const std::vector<BenchBlock> mbBlocks = {{"b64", 100, 64}};
const std::string blockName = "b64";

// Hosts of tests/hosts, served inside the test namespace.
std::string host(int k) { return "plc-bench-" + std::to_string(k + 1); }

struct Group {
    Vexlor::Cluster* cluster = nullptr;
    Vexlor::PLC* first = nullptr;
    std::vector<std::unique_ptr<VexlorSim::PlcSimulator>> simulators;
};

struct Rig {
    vexlor_bench::TempParamFile s7File{"cluster-bench-s7",
                                       vexlor_bench::blockModeFile(true, s7Blocks)};
    vexlor_bench::TempParamFile mbFile{"cluster-bench-mb",
                                       vexlor_bench::blockModeFile(false, mbBlocks)};
    Group s7;
    Group mb;

    static void build(Group& group, const std::string& design, const std::string& file) {
        for (int k = 0; k < CONTROLLERS; ++k) {
            group.simulators.push_back(std::make_unique<VexlorSim::PlcSimulator>(file, host(k)));
            group.simulators.back()->start();
        }
        group.cluster = Vexlor::Service::getInstance(0, nullptr)->getCluster(design, "1");
        for (int k = 0; k < CONTROLLERS; ++k) {
            Vexlor::PLC* plc = group.cluster->getPLC(host(k), file);
            plc->connect(Vexlor::NO_SYNCHRO, true, false);
            if (!plc->isConnected(false))
                throw std::runtime_error("no connection to the simulator of " + host(k));
            if (k == 0) group.first = plc;
        }
        // Delayed from here: the openings above need not wait.
        for (const auto& simulator : group.simulators) simulator->setReplyDelay(REPLY_DELAY);
    }

    // Empty once both groups are connected.
    std::string setUp() {
        try {
            build(s7, "ClusterBenchS7", s7File.path());
            build(mb, "ClusterBenchMB", mbFile.path());
            return std::string();
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    void tearDown() noexcept {
        for (Group* group : {&s7, &mb})
            for (const auto& simulator : group->simulators)
                simulator->setReplyDelay(std::chrono::milliseconds(0));
        Vexlor::Service::deleteInstance();
        s7.simulators.clear();
        mb.simulators.clear();
    }
};

Rig* rig = nullptr;

// Cluster::recv reports no result: a failure shows as a controller whose worker
// raised, which the group passes on.
void groupCase(benchmark::State& state, const Group& group) {
    vexlor_bench::alternate(
        state,
        [&] {
            group.cluster->recv(blockName);
            return true;
        },
        [&] { return group.first->recv(blockName) == 0; });
}

void registerAll() {
    for (const bool s7 : {true, false})
        benchmark::RegisterBenchmark(
            (std::string("Library/Cluster8/recv/") + (s7 ? "S7" : "Modbus")).c_str(),
            [s7](benchmark::State& s) { groupCase(s, s7 ? rig->s7 : rig->mb); })
            ->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("cluster_bench", argc, argv, rig, registerAll);
}
