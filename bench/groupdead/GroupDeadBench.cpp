// Cluster::recv of one 64-byte block over N Modbus controllers (N = 8, 64, 256) whose
// libmodbus peers reply at once, against one of those controllers' PLC::recv, run
// alternately (BenchSupport.h): Library/Group/recv/<N>. The counter cpu_us/plc is the
// CPU time of this process (client and worker threads; the peers run in a child) per
// controller and group transfer, switches/plc its context switches. Library/GroupDead/recv/256: the
// same group with 26 more controllers whose peer closes every connection, once they are on their
// reconnection schedule, against the all-live group.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChildModbusServer.h"
#include "ExtraHosts.h"

namespace {

using vexlor_test::ExtraHosts;

constexpr int SIZES[] = {8, 64, 256};
constexpr int LARGEST = 256;
constexpr int DEAD = 26;  // 10 % of the largest group, hosts after the live ones
// Processes of two peers each: the connections of all groups, some 1,100, spread over
// them keep each process's descriptors below 1,024.
constexpr int PEER_PROCESSES = 4;
const std::vector<vexlor_bench::BenchBlock> blocks = {{"b64", 100, 64}};
const std::string blockName = "b64";

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// Context switches of every thread of this process so far: unlike times, the count does
// not depend on how busy the machine is.
double processSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

struct Group {
    Vexlor::Cluster* cluster = nullptr;
    Vexlor::PLC* first = nullptr;
};

struct Rig {
    vexlor_bench::TempParamFile file{"group-bench-mb", vexlor_bench::blockModeFile(false, blocks)};
    std::unique_ptr<ExtraHosts> hosts;
    std::vector<std::unique_ptr<vexlor_test::ChildModbusServer>> peers;
    std::map<int, Group> groups;
    Group withDead;

    Group build(const std::string& design, int live, int dead) {
        Group group;
        group.cluster = Vexlor::Service::getInstance(0, nullptr)->getCluster(design, "1");
        for (int k = 1; k <= live + dead; ++k) {
            // The dead ones are named after every live host; the peers refuse them.
            const int host = k <= live ? k : LARGEST + (k - live);
            Vexlor::PLC* plc = group.cluster->getPLC(ExtraHosts::name(host), file.path());
            if (k <= live) {
                plc->connect(Vexlor::NO_SYNCHRO, true, false);
            } else {
                // Refused, as they should be: their link stays enabled and on the schedule.
                try {
                    plc->connect(Vexlor::NO_SYNCHRO, true, false);
                } catch (const Vexlor::VexlorException&) {
                }
            }
            if (k <= live && !plc->isConnected(false))
                throw std::runtime_error("no connection to " + ExtraHosts::name(host) + ": " +
                                         plc->getConnection()->getFailureReason());
            if (k == 1) group.first = plc;
        }
        return group;
    }

    std::string setUp() {
        try {
            hosts = std::make_unique<ExtraHosts>(LARGEST + DEAD);
            if (!hosts->ok()) return "no hosts file: " + hosts->error();
            std::vector<std::string> refused;
            for (int k = 1; k <= DEAD; ++k) refused.push_back(ExtraHosts::address(LARGEST + k));
            for (int k = 0; k < PEER_PROCESSES; ++k) {
                peers.push_back(std::make_unique<vexlor_test::ChildModbusServer>(2, refused));
                if (!peers.back()->ok()) return "the libmodbus peers did not start";
            }
            for (const int n : SIZES) groups[n] = build("GroupBench" + std::to_string(n), n, 0);
            withDead = build("GroupBenchDead", LARGEST, DEAD);
            return std::string();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    void tearDown() noexcept {
        Vexlor::Service::deleteInstance();
        // Last made first: a peer process holds the pipes of those made before it, which
        // end only once it has gone.
        while (!peers.empty()) peers.pop_back();
        hosts.reset();
    }
};

Rig* rig = nullptr;

// Cluster::recv reports no result: a failure shows as a controller whose worker
// raised, which the group passes on.
void groupCase(benchmark::State& state, const Group& group, int controllers) {
    double cpu = 0;
    double switches = 0;
    vexlor_bench::alternate(
        state,
        [&] {
            const double start = processCpuSeconds();
            const double switchesBefore = processSwitches();
            group.cluster->recv(blockName);
            cpu += processCpuSeconds() - start;
            switches += processSwitches() - switchesBefore;
            return true;
        },
        [&] { return group.first->recv(blockName) == 0; });
    const double calls = static_cast<double>(state.iterations());
    if (calls == 0) return;
    state.counters["cpu_us/plc"] = cpu * 1e6 / calls / controllers;
    state.counters["switches/plc"] = switches / calls / controllers;
}

void deadCase(benchmark::State& state) {
    const Group& live = rig->groups.at(LARGEST);
    vexlor_bench::alternate(
        state,
        [&] {
            rig->withDead.cluster->recv(blockName);
            return true;
        },
        [&] {
            live.cluster->recv(blockName);
            return true;
        });
}

void registerAll() {
    for (const int n : SIZES) {
        benchmark::RegisterBenchmark(
            ("Library/Group/recv/" + std::to_string(n)).c_str(),
            [n](benchmark::State& s) { groupCase(s, rig->groups.at(n), n); })
            ->UseManualTime();
    }
    benchmark::RegisterBenchmark("Library/GroupDead/recv/256", deadCase)->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("group_bench", argc, argv, rig, registerAll);
}
