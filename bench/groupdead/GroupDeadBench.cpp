// Cluster::recv of one 64-byte block over N Modbus controllers (N = 8, 64, 256, 1,000) whose
// libmodbus peers reply at once, against one of those controllers' PLC::recv, run
// alternately (BenchSupport.h): Library/Group/recv/<N>. The counter cpu_us/plc is the
// CPU time of this process (the calling thread's loop; the peers run in children) per
// controller and group transfer, switches/plc its context switches. Library/GroupDead/recv/256: the
// same group with 26 more controllers whose peer closes every connection, once they are on their
// reconnection schedule, against the all-live group. Library/GroupSilent/recv/256: the same
// with 26 controllers that take the connection and never answer, once their failed openings
// have brought them to the long delay of the schedule (the test clock moves them there).
// Library/GroupGoneSilent/recv/256: the same with 26 controllers that answered at first and
// then stopped answering (servers of our own in this process), once their failed transfer,
// which closed their links, and their failed openings have brought them there.
// Floor/Group/recv/<N>: the same reads on plain links to the same peers, sent all at once
// and gathered by one epoll loop (RawGroup.h), with the same counters.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/TsCounter.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChildModbusServer.h"
#include "ExtraHosts.h"
#include "HostileServer.h"
#include "RawGroup.h"

namespace {

using vexlor_test::ExtraHosts;

const std::vector<int> sizes = {8, 64, 256, 1000};
const std::vector<int> smokeSizes = {8, 64, 256};
constexpr int LARGEST = 256;            // the group that the dead ones join
constexpr int LIVE_HOSTS = 1000;        // the live controllers' hosts come first
constexpr int DEAD = 26;                // 10 % of the group they join, hosts after the live ones
constexpr int SILENT_PORT = 1502;       // the silent ones, on hosts after the refused ones
constexpr int GONE_SILENT_PORT = 1503;  // those that stop answering, on hosts after those
// Failed openings that bring a link from the first delay of its schedule to the longest.
constexpr int OPENINGS_TO_LONG_DELAY = 8;
// Processes of two peers each: the connections of all groups, some 3,700, spread over
// them keep each process's descriptors below 1,024.
constexpr int PEER_PROCESSES = 8;
const std::vector<vexlor_bench::BenchBlock> blocks = {{"b64", 100, 64}};
const std::string blockName = "b64";

const std::vector<int>& groupSizes() { return vexlor_bench::isSmokeRun() ? smokeSizes : sizes; }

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

// Listening sockets that never accept: the kernel completes the connections, nobody ever
// answers, and nothing runs for them in any process.
class SilentPeers {
public:
    SilentPeers() = default;
    ~SilentPeers() {
        for (const int fd : fds_) close(fd);
    }
    SilentPeers(const SilentPeers&) = delete;
    SilentPeers& operator=(const SilentPeers&) = delete;

    std::string listenOn(const std::string& address, int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "socket: " + std::string(std::strerror(errno));
        fds_.push_back(fd);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
            listen(fd, 128) != 0)
            return "listen on " + address + ": " + std::strerror(errno);
        return std::string();
    }

private:
    std::vector<int> fds_;
};

// Servers that answer until told to stop, then keep every request unanswered.
class GoneSilentPeers {
public:
    std::string start(const std::string& address, int port) {
        peers_.push_back(std::make_unique<Peer>());
        Peer* peer = peers_.back().get();
        peer->silence = [peer](int, const vexlor_test::HostileRequest&) {
            peer->server.arm(peer->silence);
            return true;
        };
        if (!peer->server.start(address, port)) return "no server on " + address;
        return std::string();
    }

    void silence() {
        for (const auto& peer : peers_) peer->server.arm(peer->silence);
    }

private:
    struct Peer {
        vexlor_test::HostileServer server;
        vexlor_test::Behaviour silence;
    };
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Each group transfer makes one more failed opening of the dead ones, all at once, on a
// clock moved past the delay; not after the last, so that the first measured call finds
// them waiting. A smoke run takes the first only.
void bringToLongDelay(const Group& group) {
    const int openings = vexlor_bench::isSmokeRun() ? 1 : OPENINGS_TO_LONG_DELAY;
    for (int opening = 0; opening < openings; ++opening) {
        if (opening > 0) Vexlor::TsCounter::advanceTestClock(61'000'000);
        group.cluster->recv(blockName);
    }
}

struct Rig {
    vexlor_bench::TempParamFile file{"group-bench-mb", vexlor_bench::blockModeFile(false, blocks)};
    std::unique_ptr<ExtraHosts> hosts;
    std::vector<std::unique_ptr<vexlor_test::ChildModbusServer>> peers;
    std::map<int, Group> groups;
    Group withDead;
    SilentPeers silentPeers;
    Group withSilent;
    GoneSilentPeers goneSilentPeers;
    Group withGoneSilent;
    // Links to the live hosts of the largest group; a floor of N uses the first N.
    std::unique_ptr<vexlor_bench::RawGroup> floor;

    Group build(const std::string& design, int live, int dead) {
        Group group;
        group.cluster = Vexlor::Service::getInstance(0, nullptr)->getCluster(design, "1");
        for (int k = 1; k <= live + dead; ++k) {
            // The dead ones are named after every live host; the peers refuse them.
            const int host = k <= live ? k : LIVE_HOSTS + (k - live);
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

    // The live group with `silent` controllers more whose openings fail by time-out.
    Group buildWithSilent(const std::string& design, int silent) {
        Group group = build(design, LARGEST, 0);
        for (int k = 1; k <= silent; ++k) {
            const int host = LIVE_HOSTS + DEAD + k;
            const std::string error = silentPeers.listenOn(ExtraHosts::address(host), SILENT_PORT);
            if (!error.empty()) throw std::runtime_error(error);
            group.cluster
                ->getPLC(ExtraHosts::name(host) + ":" + std::to_string(SILENT_PORT), file.path())
                ->connect(Vexlor::NO_SYNCHRO, false, false);
        }
        bringToLongDelay(group);
        return group;
    }

    // The live group with `dead` controllers more that answer, then stop answering: their
    // first failed transfer closes their links. Short time-outs keep the failed openings
    // that bring them to the long delay short.
    Group buildWithGoneSilent(const std::string& design, int dead) {
        Vexlor::ClusterConfig config;
        config.setConnectTimeout(0.5);
        config.setReplyTimeout(0.5);
        Vexlor::Service::getInstance(0, nullptr)->getCluster(design, "1")->setConfiguration(config);
        Group group = build(design, LARGEST, 0);
        for (int k = 1; k <= dead; ++k) {
            const int host = LIVE_HOSTS + 2 * DEAD + k;
            const std::string error =
                goneSilentPeers.start(ExtraHosts::address(host), GONE_SILENT_PORT);
            if (!error.empty()) throw std::runtime_error(error);
            const std::string name =
                ExtraHosts::name(host) + ":" + std::to_string(GONE_SILENT_PORT);
            Vexlor::PLC* plc = group.cluster->getPLC(name, file.path());
            plc->connect(Vexlor::NO_SYNCHRO, true, false);
            if (!plc->isConnected(false)) throw std::runtime_error("no connection to " + name);
        }
        goneSilentPeers.silence();
        bringToLongDelay(group);
        return group;
    }

    std::string buildFloor() {
        // Register 50 is byte address 100, the block's.
        floor = std::make_unique<vexlor_bench::RawGroup>(
            vexlor_bench::RawGroup::Framing::Mbap,
            vexlor_bench::RawGroup::modbusReadRequest(50,
                                                      static_cast<uint16_t>(blocks[0].size / 2)));
        for (int k = 1; k <= groupSizes().back(); ++k) {
            const std::string error = floor->add(ExtraHosts::address(k), 502);
            if (!error.empty()) return "floor: " + error;
        }
        return std::string();
    }

    std::string setUp() {
        try {
            hosts = std::make_unique<ExtraHosts>(LIVE_HOSTS + 3 * DEAD);
            if (!hosts->ok()) return "no hosts file: " + hosts->error();
            std::vector<std::string> refused;
            for (int k = 1; k <= DEAD; ++k) refused.push_back(ExtraHosts::address(LIVE_HOSTS + k));
            for (int k = 0; k < PEER_PROCESSES; ++k) {
                peers.push_back(std::make_unique<vexlor_test::ChildModbusServer>(2, refused));
                if (!peers.back()->ok()) return "the libmodbus peers did not start";
            }
            for (const int n : groupSizes())
                groups[n] = build("GroupBench" + std::to_string(n), n, 0);
            withDead = build("GroupBenchDead", LARGEST, DEAD);
            withSilent = buildWithSilent("GroupBenchSilent", DEAD);
            withGoneSilent = buildWithGoneSilent("GroupBenchGoneSilent", DEAD);
            return buildFloor();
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

void floorCase(benchmark::State& state, int controllers) {
    double cpu = 0;
    double switches = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuBefore = processCpuSeconds();
        const double switchesBefore = processSwitches();
        const bool done = rig->floor->exchange(static_cast<size_t>(controllers));
        cpu += processCpuSeconds() - cpuBefore;
        switches += processSwitches() - switchesBefore;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!done) {
            state.SkipWithError("floor exchange failed");
            return;
        }
    }
    const double calls = static_cast<double>(state.iterations());
    if (calls == 0) return;
    state.counters["cpu_us/plc"] = cpu * 1e6 / calls / controllers;
    state.counters["switches/plc"] = switches / calls / controllers;
}

void deadCase(benchmark::State& state, const Group& withDead) {
    const Group& live = rig->groups.at(LARGEST);
    vexlor_bench::alternate(
        state,
        [&] {
            withDead.cluster->recv(blockName);
            return true;
        },
        [&] {
            live.cluster->recv(blockName);
            return true;
        });
}

void registerAll() {
    for (const int n : groupSizes()) {
        benchmark::RegisterBenchmark(
            ("Library/Group/recv/" + std::to_string(n)).c_str(),
            [n](benchmark::State& s) { groupCase(s, rig->groups.at(n), n); })
            ->UseManualTime();
        benchmark::RegisterBenchmark(("Floor/Group/recv/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State& s) { floorCase(s, n); })
            ->UseManualTime();
    }
    benchmark::RegisterBenchmark("Library/GroupDead/recv/256", [](benchmark::State& s) {
        deadCase(s, rig->withDead);
    })->UseManualTime();
    benchmark::RegisterBenchmark("Library/GroupSilent/recv/256", [](benchmark::State& s) {
        deadCase(s, rig->withSilent);
    })->UseManualTime();
    benchmark::RegisterBenchmark("Library/GroupGoneSilent/recv/256", [](benchmark::State& s) {
        deadCase(s, rig->withGoneSilent);
    })->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("group_bench", argc, argv, rig, registerAll);
}
