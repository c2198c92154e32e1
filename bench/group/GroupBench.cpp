// Cluster::recv of a 64-byte block over N controllers (1, 8, 64, 256, 1,000) against
// one of those controllers' PLC::recv, with peers that answer at once and with peers
// that wait 5 ms: Library/Group<family>/recv/<N> and Library/Group<family>Delay/recv/<N>,
// group and single transfer run alternately (BenchSupport.h, alternate). S7 against
// immediate peers (S7BenchPeer), Modbus against one simulator per controller. Each
// group row also gives the library's CPU per controller and transfer, cpu_us/ctl: the
// calling thread's, since a group transfer runs every controller in that thread's loop
// (threads/ctl shows that no worker runs); proc_cpu_us/ctl is the whole process's, the
// same for S7 (its peers run in processes of their own) and the simulators' threads on
// top for Modbus. Also the descriptors, threads and memory each controller holds. A size
// whose controllers do not all open is left out, with the reason on standard error and
// as a row that reports it.
// Floor/Group<family>/recv/<N>: the same exchanges without the library (RawGroup.h): N
// plain links to the same peers, the library's request bytes sent all at once and the
// replies gathered by one epoll loop in the calling thread, with the same cpu_us/ctl.
#include <benchmark/benchmark.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchSystem.h"
#include "PlcSimulator.h"
#include "RawGroup.h"
#include "S7BenchPeer.h"

namespace {

using vexlor_bench::BenchBlock;

constexpr std::chrono::milliseconds REPLY_DELAY(5);
constexpr size_t ADDRESSES_PER_PEER = 128;
const std::vector<size_t> sizes = {1, 8, 64, 256, 1000};
const std::vector<size_t> smokeSizes = {1, 8};
const std::string blockName = "b64";
constexpr uint16_t S7_DB = 2;
constexpr uint16_t MODBUS_FIRST_REGISTER = 50;  // byte address 100
constexpr uint16_t BLOCK_BYTES = 64;

enum class Family { S7, Modbus };

const char* familyName(Family family) { return family == Family::S7 ? "S7" : "Modbus"; }

std::string host(Family family, size_t k) {
    return std::string(family == Family::S7 ? "plc-s7g-" : "plc-mbg-") + std::to_string(k + 1);
}

std::string address(Family family, size_t k) {
    return std::string(family == Family::S7 ? "127.2." : "127.3.") + std::to_string(k / 250) + "." +
           std::to_string(k % 250 + 1);
}

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A group transfer answers a member whose link is not open at once and opens it in the
// background: group reads until every member is open, 20 s at most. Empty, or which
// members did not open.
std::string openByGroupReads(Vexlor::Cluster* cluster, const std::vector<Vexlor::PLC*>& plcs) {
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            cluster->recv(blockName);
        } catch (const Vexlor::VexlorException&) {
            // The controllers left closed say which.
        }
        const std::string closed = vexlor_bench::unopened(plcs);
        if (closed.empty() || std::chrono::steady_clock::now() > by) return closed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What one controller of a group holds, on average.
struct Held {
    double descriptors = 0;
    double threads = 0;
    double kilobytes = 0;
};

struct Group {
    Vexlor::Cluster* cluster = nullptr;
    Vexlor::PLC* first = nullptr;
    size_t size = 0;
    Held held;
};

struct Rig {
    vexlor_bench::TempParamFile s7File{"group-bench-s7",
                                       vexlor_bench::blockModeFile(true, {{"b64", 2, 64}})};
    vexlor_bench::TempParamFile mbFile{"group-bench-mb",
                                       vexlor_bench::blockModeFile(false, {{"b64", 100, 64}})};
    std::vector<std::unique_ptr<vexlor_bench::S7BenchPeer>> s7Peers;
    std::vector<std::unique_ptr<VexlorSim::PlcSimulator>> mbSimulators;
    std::map<std::pair<Family, size_t>, Group> groups;
    std::map<std::pair<Family, size_t>, std::unique_ptr<vexlor_bench::RawGroup>> floors;
    std::map<std::pair<Family, size_t>, std::string> missing;
    size_t s7Built = 0;

    size_t largest() const { return (vexlor_bench::isSmokeRun() ? smokeSizes : sizes).back(); }

    std::string startS7Peers() {
        for (size_t first = 0; first < largest(); first += ADDRESSES_PER_PEER) {
            std::vector<std::string> addresses;
            for (size_t k = first; k < std::min(largest(), first + ADDRESSES_PER_PEER); ++k)
                addresses.push_back(address(Family::S7, k));
            s7Peers.push_back(std::make_unique<vexlor_bench::S7BenchPeer>(
                addresses, vexlor_bench::S7PeerSettings{}));
            s7Peers.back()->addDataBlock(2, 64);
            const std::string error = s7Peers.back()->start();
            if (!error.empty()) return error;
        }
        return std::string();
    }

    // A simulated Modbus controller takes its listener, a wake-up pipe and the two
    // accepted sockets; the client adds two more, the floor's link one and its peer's end.
    static bool roomBelowSelectLimit(size_t size) {
        const int next = dup(STDERR_FILENO);
        if (next < 0) return false;
        close(next);
        constexpr size_t perController = 9;
        return static_cast<size_t>(next) + perController * size + 16 < FD_SETSIZE;
    }

    void startSimulators(size_t count) {
        while (mbSimulators.size() < count) {
            mbSimulators.push_back(std::make_unique<VexlorSim::PlcSimulator>(
                mbFile.path(), address(Family::Modbus, mbSimulators.size())));
            mbSimulators.back()->start();
        }
    }

    // The group of `size` controllers, opened by a first group read; empty, or why not.
    std::string build(Family family, size_t size) {
        if (family == Family::Modbus && !roomBelowSelectLimit(size))
            return "the simulators' libmodbus waits with select(): their sockets must stay below "
                   "descriptor " +
                   std::to_string(FD_SETSIZE) + " in this process";
        if (family == Family::Modbus) startSimulators(size);
        const vexlor_bench::ProcessFigures before = vexlor_bench::processFigures({102, 502});
        Group group;
        group.size = size;
        group.cluster =
            Vexlor::Service::getInstance(0, nullptr)
                ->getCluster(std::string("Group") + familyName(family), std::to_string(size));
        const std::string& file = family == Family::S7 ? s7File.path() : mbFile.path();
        std::vector<Vexlor::PLC*> plcs;
        for (size_t k = 0; k < size; ++k) {
            plcs.push_back(group.cluster->getPLC(host(family, k), file));
            if (k > 0) continue;
            const size_t ceiling =
                family == Family::S7 ? vexlor_bench::s7ControllerCeiling(*plcs[0]) : SIZE_MAX;
            if (s7Built + size > ceiling)
                return "the S7 engine waits with select(): at most " + std::to_string(ceiling) +
                       " controllers in one process";
        }
        for (Vexlor::PLC* plc : plcs) plc->connect(Vexlor::NO_SYNCHRO, false, false);
        if (family == Family::S7) s7Built += size;
        group.first = plcs.front();
        const std::string closed = openByGroupReads(group.cluster, plcs);
        if (!closed.empty()) return closed;
        const vexlor_bench::ProcessFigures after = vexlor_bench::processFigures({102, 502});
        const double n = static_cast<double>(size);
        group.held.descriptors = static_cast<double>(after.descriptors - before.descriptors) / n;
        group.held.threads = static_cast<double>(after.threads - before.threads) / n;
        group.held.kilobytes =
            static_cast<double>(after.residentBytes - before.residentBytes) / 1024 / n;
        groups[{family, size}] = group;
        return buildFloor(family, size);
    }

    // The floor's links to the peers of the group of `size`; empty, or why not.
    std::string buildFloor(Family family, size_t size) {
        const bool s7 = family == Family::S7;
        auto floor = std::make_unique<vexlor_bench::RawGroup>(
            s7 ? vexlor_bench::RawGroup::Framing::Tpkt : vexlor_bench::RawGroup::Framing::Mbap,
            s7 ? vexlor_bench::RawGroup::s7ReadRequest(S7_DB, BLOCK_BYTES)
               : vexlor_bench::RawGroup::modbusReadRequest(MODBUS_FIRST_REGISTER, BLOCK_BYTES / 2));
        for (size_t k = 0; k < size; ++k) {
            const std::string error = floor->add(address(family, k), s7 ? 102 : 502);
            if (!error.empty()) return "floor: " + error;
        }
        floors[{family, size}] = std::move(floor);
        return std::string();
    }

    std::string setUp() {
        std::vector<std::pair<std::string, std::string>> names;
        for (const Family family : {Family::S7, Family::Modbus})
            for (size_t k = 0; k < largest(); ++k)
                names.emplace_back(host(family, k), address(family, k));
        // Before the peers fork: a child keeps the limit it was born with.
        vexlor_bench::raiseDescriptorLimit(16 * largest() + 1024);
        std::string error = vexlor_bench::nameHosts(names);
        if (error.empty()) error = startS7Peers();
        if (!error.empty()) return error;
        try {
            // Modbus first: its simulators need the low descriptors (see build).
            for (const Family family : {Family::Modbus, Family::S7}) {
                std::string failed;
                for (const size_t size : vexlor_bench::isSmokeRun() ? smokeSizes : sizes) {
                    // Past a size that did not open, larger ones would not either.
                    if (failed.empty()) failed = build(family, size);
                    if (failed.empty()) continue;
                    missing[{family, size}] = failed;
                    std::fprintf(stderr, "group_bench: %s groups of %zu left out: %s\n",
                                 familyName(family), size, failed.c_str());
                }
            }
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        }
        return std::string();
    }

    void setDelay(Family family, std::chrono::milliseconds delay) {
        if (family == Family::S7)
            for (const auto& peer : s7Peers) peer->setReplyDelay(delay);
        else
            for (const auto& simulator : mbSimulators) simulator->setReplyDelay(delay);
    }

    void tearDown() noexcept {
        for (const Family family : {Family::S7, Family::Modbus})
            setDelay(family, std::chrono::milliseconds(0));
        Vexlor::Service::deleteInstance();
        for (const auto& peer : s7Peers) peer->stop();
        mbSimulators.clear();
    }
};

Rig* rig = nullptr;

void groupCase(benchmark::State& state, Family family, size_t size, bool delayed) {
    const auto found = rig->groups.find({family, size});
    if (found == rig->groups.end()) {
        state.SkipWithError(rig->missing[{family, size}].c_str());
        return;
    }
    const Group& group = found->second;
    rig->setDelay(family, delayed ? REPLY_DELAY : std::chrono::milliseconds(0));
    double libraryCpu = 0;
    double processCpu = 0;
    uint64_t librarySleeps = 0;
    vexlor_bench::alternate(
        state,
        [&] {
            const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const uint64_t slept = vexlor_bench::sleepsInProcess();
            group.cluster->recv(blockName);
            libraryCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread;
            processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process;
            librarySleeps += vexlor_bench::sleepsInProcess() - slept;
            return true;
        },
        [&] { return group.first->recv(blockName) == 0; });
    rig->setDelay(family, std::chrono::milliseconds(0));
    if (state.iterations() == 0) return;
    const double transfers = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.counters["cpu_us/ctl"] = libraryCpu * 1e6 / transfers;
    state.counters["proc_cpu_us/ctl"] = processCpu * 1e6 / transfers;
    // The workers' sleeps, not only the calling thread's.
    state.counters["sleeps/op"] =
        static_cast<double>(librarySleeps) / static_cast<double>(state.iterations());
    state.counters["fds/ctl"] = group.held.descriptors;
    state.counters["threads/ctl"] = group.held.threads;
    state.counters["kB/ctl"] = group.held.kilobytes;
}

void floorCase(benchmark::State& state, Family family, size_t size) {
    const auto found = rig->floors.find({family, size});
    if (found == rig->floors.end()) {
        state.SkipWithError(rig->missing[{family, size}].c_str());
        return;
    }
    vexlor_bench::RawGroup& floor = *found->second;
    double cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool done = floor.exchange(size);
        cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!done) {
            state.SkipWithError("floor exchange failed");
            return;
        }
    }
    if (state.iterations() == 0) return;
    const double transfers = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.counters["cpu_us/ctl"] = cpu * 1e6 / transfers;
}

void registerAll() {
    for (const Family family : {Family::S7, Family::Modbus})
        for (const bool delayed : {false, true})
            for (const size_t size : vexlor_bench::isSmokeRun() ? smokeSizes : sizes) {
                const std::string name = std::string("Library/Group") + familyName(family) +
                                         (delayed ? "Delay" : "") + "/recv/" + std::to_string(size);
                benchmark::RegisterBenchmark(name.c_str(), [family, size,
                                                            delayed](benchmark::State& s) {
                    groupCase(s, family, size, delayed);
                })->UseManualTime();
            }
    for (const Family family : {Family::S7, Family::Modbus})
        for (const size_t size : vexlor_bench::isSmokeRun() ? smokeSizes : sizes) {
            const std::string name =
                std::string("Floor/Group") + familyName(family) + "/recv/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), [family, size](benchmark::State& s) {
                floorCase(s, family, size);
            })->UseManualTime();
        }
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("group_bench", argc, argv, rig, registerAll);
}
