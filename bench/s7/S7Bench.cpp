// S7 reads through PLC::recv against their floors and references, in the placement
// that VEXLOR_BENCH_PLACEMENT names (scripts/bench-run.sh runs both):
// - Library/S7Floor/recv/64: 64 bytes from the immediate peer (S7BenchPeer) against a
//   raw TCP client that sends the same 31-byte request and reads the same 89-byte reply
//   from the same peer;
// - Library/S7Server/recv/<bytes>: 16 KB and 65,534 bytes from Snap7's server against
//   Snap7's client asking for the same PDU (960) from the same server;
// - Library/S7Jobs/recv/65534: the immediate peer granting 8 parallel jobs against one
//   granting 1;
// - Library/S7Many/open/<N>: N controllers (2,000) open at once in this process, each
//   read once: the time of that first group read, what opened, and what each holds.
// The library's S7 engine is the design's (ClusterConfig::getS7Engine, the default).
// Library and reference run alternately in one benchmark (BenchSupport.h, alternate),
// which also counts the library's allocations and sleeps per transfer.
#include <S7TestServer.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ClusterSettings.h"
#include "BenchSupport.h"
#include "BenchSystem.h"
#include "S7BenchPeer.h"

namespace {

using vexlor_bench::BenchBlock;
using Clock = std::chrono::steady_clock;

// Controllers of tests/hosts, served inside the test namespace.
constexpr const char* PEER_HOST = "plc-s7-1";
constexpr const char* PEER_ADDRESS = "127.0.0.11";
constexpr const char* SERIAL_HOST = "plc-s7-2";
constexpr const char* SERIAL_ADDRESS = "127.0.0.12";
constexpr const char* SERVER_HOST = "plc-s7-3";
constexpr const char* SERVER_ADDRESS = "127.0.0.13";
constexpr uint16_t PDU = 960;
constexpr uint16_t PARALLEL_JOBS = 8;
constexpr size_t MANY = 2000;
constexpr size_t MANY_SMOKE = 16;

const std::vector<BenchBlock> peerBlocks = {{"b64", 2, 64}, {"b65534", 6, 65534}};
const std::vector<BenchBlock> serverBlocks = {{"b16384", 4, 16384}, {"b65534", 6, 65534}};

// A client that does what any S7 client must and nothing more: the connection
// request, the setup communication, then one read job of 64 bytes, its reply read
// by its length.
class RawS7Client {
public:
    ~RawS7Client() {
        if (fd_ >= 0) close(fd_);
    }

    bool connect(const char* address) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(102);
        inet_pton(AF_INET, address, &peer.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
            return false;
        const uint8_t request[] = {3,    0, 0,  22,   17, 0xE0, 0, 0,    0, 1, 0,
                                   0xC0, 1, 10, 0xC1, 2,  1,    0, 0xC2, 2, 1, 2};
        const uint8_t setup[25] = {3, 0, 0, 25, 2, 0xF0,     0x80,      0x32, 1,
                                   0, 0, 0, 1,  0, 8,        0,         0,    0xF0,
                                   0, 0, 1, 0,  1, PDU >> 8, PDU & 0xFF};
        return exchange(request, sizeof request, 22) && exchange(setup, sizeof setup, 27);
    }

    // DB 2, bytes 0 to 63: 31 bytes out, 89 bytes back.
    bool read64() {
        const uint8_t request[31] = {3, 0, 0,  31, 2, 0xF0, 0x80, 0x32, 1,    0,  0,
                                     0, 2, 0,  14, 0, 0,    4,    1,    0x12, 10, 0x10,
                                     2, 0, 64, 0,  2, 0x84, 0,    0,    0};
        return exchange(request, sizeof request, sizeof reply_) && reply_[17] == 0 &&
               reply_[21] == 0xFF;
    }

private:
    bool exchange(const uint8_t* request, size_t size, size_t replySize) {
        if (send(fd_, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return false;
        for (size_t got = 0; got < replySize;) {
            const ssize_t n = recv(fd_, reply_ + got, replySize - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    uint8_t reply_[89] = {};
};

std::string manyHost(size_t k) { return "plc-many-" + std::to_string(k + 1); }
std::string manyAddress(size_t k) {
    return "127.1." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
}

size_t manyCount() { return vexlor_bench::isSmokeRun() ? MANY_SMOKE : MANY; }

struct Rig {
    vexlor_bench::TempParamFile peerFile{"s7-bench-peer",
                                         vexlor_bench::blockModeFile(true, peerBlocks)};
    vexlor_bench::TempParamFile serverFile{"s7-bench-server",
                                           vexlor_bench::blockModeFile(true, serverBlocks)};
    vexlor_bench::S7BenchPeer peer{{PEER_ADDRESS}, {PDU, PARALLEL_JOBS}};
    vexlor_bench::S7BenchPeer serialPeer{{SERIAL_ADDRESS}, {PDU, 1}};
    std::unique_ptr<vexlor_bench::S7BenchPeer> manyPeer;
    vexlor_test::S7TestServer server;
    vexlor_test::S7TestClient snap7;
    RawS7Client raw;
    Vexlor::PLC* peerPlc = nullptr;
    Vexlor::PLC* serialPlc = nullptr;
    Vexlor::PLC* serverPlc = nullptr;
    size_t fdLimit = 0;

    std::string startPeers() {
        for (vexlor_bench::S7BenchPeer* p : {&peer, &serialPeer})
            for (const BenchBlock& b : peerBlocks)
                p->addDataBlock(static_cast<uint16_t>(b.address), b.size);
        for (const BenchBlock& b : serverBlocks)
            server.addDataBlock(static_cast<uint16_t>(b.address), b.size);
        std::vector<std::string> addresses;
        std::vector<std::pair<std::string, std::string>> names;
        for (size_t k = 0; k < manyCount(); ++k) {
            addresses.push_back(manyAddress(k));
            names.emplace_back(manyHost(k), manyAddress(k));
        }
        manyPeer =
            std::make_unique<vexlor_bench::S7BenchPeer>(addresses, vexlor_bench::S7PeerSettings{});
        manyPeer->addDataBlock(2, 64);
        // Before the peers fork: a child keeps the limit it was born with.
        fdLimit = vexlor_bench::raiseDescriptorLimit(4 * manyCount() + 1024);
        std::string error = vexlor_bench::nameHosts(names);
        for (vexlor_bench::S7BenchPeer* p : {&peer, &serialPeer, manyPeer.get()})
            if (error.empty()) error = p->start();
        if (error.empty() && server.start(SERVER_ADDRESS) != 0) error = "Snap7 server: no start";
        return error;
    }

    std::string setUp() {
        const std::string error = startPeers();
        if (!error.empty()) return error;
        try {
            Vexlor::Cluster* cluster =
                Vexlor::Service::getInstance(0, nullptr)->getCluster("S7Bench", "1");
            vexlor_test::configure(cluster, [&](Vexlor::ClusterConfig& c) { c.setS7Engine(Vexlor::S7Engine::Vexlor); });
            peerPlc = cluster->getPLC(PEER_HOST, peerFile.path());
            serialPlc = cluster->getPLC(SERIAL_HOST, peerFile.path());
            serverPlc = cluster->getPLC(SERVER_HOST, serverFile.path());
            for (Vexlor::PLC* plc : {peerPlc, serialPlc, serverPlc}) {
                plc->connect(Vexlor::NO_SYNCHRO, true, false);
                if (!plc->isConnected(false)) return "the library does not reach " + plc->getName();
            }
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        }
        if (snap7.setPduRequest(PDU) != 0 || snap7.connect(SERVER_ADDRESS, 0, 2) != 0)
            return "Snap7 client: no connection";
        if (!raw.connect(PEER_ADDRESS)) return "raw client: no connection";
        return std::string();
    }

    void tearDown() noexcept {
        Vexlor::Service::deleteInstance();
        server.stop();
        for (vexlor_bench::S7BenchPeer* p : {&peer, &serialPeer, manyPeer.get()})
            if (p != nullptr) p->stop();
    }
};

Rig* rig = nullptr;
std::vector<uint8_t> snap7Buffer(65536);

void FloorRead(benchmark::State& state) {
    vexlor_bench::alternate(
        state, [] { return rig->peerPlc->recv("b64") == 0; }, [] { return rig->raw.read64(); });
}

void ServerRead(benchmark::State& state) {
    const int bytes = static_cast<int>(state.range(0));
    const std::string block = "b" + std::to_string(bytes);
    const int db = bytes == 16384 ? 4 : 6;
    vexlor_bench::alternate(
        state, [&] { return rig->serverPlc->recv(block) == 0; },
        [&] { return rig->snap7.dbRead(db, 0, bytes, snap7Buffer.data()) == 0; });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void JobsRead(benchmark::State& state) {
    vexlor_bench::alternate(
        state, [] { return rig->peerPlc->recv("b65534") == 0; },
        [] { return rig->serialPlc->recv("b65534") == 0; });
}

// Builds the controllers, enables them, and lets one group read open them all side
// by side on their workers; the time is that read's. A failed opening shows as a
// controller left closed.
void ManyOpen(benchmark::State& state) {
    const size_t count = manyCount();
    const vexlor_bench::TempParamFile file("s7-bench-many",
                                           vexlor_bench::blockModeFile(true, {{"b64", 2, 64}}));
    for (auto _ : state) {
        const vexlor_bench::ProcessFigures before = vexlor_bench::processFigures({102});
        Vexlor::Cluster* cluster =
            Vexlor::Service::getInstance(0, nullptr)->getCluster("S7Many", "1");
        vexlor_test::configure(cluster, [&](Vexlor::ClusterConfig& c) { c.setS7Engine(Vexlor::S7Engine::Vexlor); });
        const Clock::time_point built = Clock::now();
        std::vector<Vexlor::PLC*> plcs;
        for (size_t k = 0; k < count; ++k)
            plcs.push_back(cluster->getPLC(manyHost(k), file.path()));
        const size_t ceiling = vexlor_bench::s7ControllerCeiling(*plcs[0]);
        if (count > ceiling) {
            const std::string why = "the S7 engine waits with select(): at most " +
                                    std::to_string(ceiling) + " controllers in one process";
            return state.SkipWithError(why.c_str());
        }
        for (Vexlor::PLC* plc : plcs) plc->connect(Vexlor::NO_SYNCHRO, false, false);
        const Clock::time_point opening = Clock::now();
        try {
            cluster->recv("b64");
        } catch (const Vexlor::VexlorException&) {
            // The controllers left closed say which.
        }
        const Clock::time_point opened = Clock::now();
        size_t open = 0;
        for (Vexlor::PLC* plc : plcs) open += plc->isConnected(false) ? 1 : 0;
        const vexlor_bench::ProcessFigures after = vexlor_bench::processFigures({102});
        state.SetIterationTime(std::chrono::duration<double>(opened - opening).count());
        const double n = static_cast<double>(count);
        state.counters["controllers"] = n;
        state.counters["opened"] = static_cast<double>(open);
        state.counters["fd_limit"] = static_cast<double>(rig->fdLimit);
        state.counters["build_s"] = std::chrono::duration<double>(opening - built).count();
        state.counters["fds/ctl"] = static_cast<double>(after.descriptors - before.descriptors) / n;
        state.counters["threads/ctl"] = static_cast<double>(after.threads - before.threads) / n;
        state.counters["kB/ctl"] =
            static_cast<double>(after.residentBytes - before.residentBytes) / 1024 / n;
    }
}

void registerAll() {
    benchmark::RegisterBenchmark("Library/S7Floor/recv/64", FloorRead)->UseManualTime();
    benchmark::RegisterBenchmark("Library/S7Server/recv", ServerRead)
        ->Arg(16384)
        ->Arg(65534)
        ->UseManualTime();
    benchmark::RegisterBenchmark("Library/S7Jobs/recv/65534", JobsRead)->UseManualTime();
    // Once: the controllers stay in the process.
    benchmark::RegisterBenchmark(("Library/S7Many/open/" + std::to_string(manyCount())).c_str(),
                                 ManyOpen)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("s7_bench", argc, argv, rig, registerAll);
}
