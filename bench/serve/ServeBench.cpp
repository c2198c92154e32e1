// The cost of vexlor serve's polling: 100 controllers polled every 100 ms by their
// pollers (a thread each, a snapshot published per poll), against a bare loop that
// makes the same receives every 100 ms and nothing else. Both are measured as CPU
// time of this process per poll of one controller; the simulator serving all 100
// runs in a child process, so that its work is on neither side.
// Library/Serve100/poll, the two sides run alternately (reference_ns, ratio).
// Library/Serve100/metrics: one GET of /metrics of the 100 controllers between two polls,
// against the same server and HTTP library answering a fixed body of the same size (the
// HTTP floor), alternately.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vexlor/vexlor.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ControllerPoller.h"
#include "HttpClient.h"
#include "PlcSimulator.h"
#include "WebRoutes.h"
#include "WebServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using VexlorCli::ControllerPoller;

constexpr int CONTROLLERS = 100;
constexpr std::chrono::milliseconds INTERVAL(100);
constexpr std::chrono::milliseconds WINDOW(500);
const std::vector<vexlor_bench::BenchBlock> blocks = {{"b64", 2, 64}};
const std::string blockName = "b64";

// Hosts of tests/hosts, served inside the test namespace.
std::string host(int k) { return "plc-serve-" + std::to_string(k + 1); }

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Rig {
    vexlor_bench::TempParamFile file{"serve-bench", vexlor_bench::blockModeFile(true, blocks)};
    pid_t simulator = -1;
    std::vector<Vexlor::PLC*> controllers;

    // One simulator on every local address, in a child made before any thread.
    void startSimulator() {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("no pipe");
        simulator = fork();
        if (simulator == 0) {
            close(ready[0]);
            try {
                VexlorSim::PlcSimulator sim(file.path(), "0.0.0.0");
                sim.start();
                const char byte = 1;
                if (write(ready[1], &byte, 1) != 1) _exit(1);
                for (;;) pause();
            } catch (...) {
                _exit(1);
            }
        }
        close(ready[1]);
        char byte = 0;
        const bool started = simulator > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!started) throw std::runtime_error("the simulator did not start");
    }

    void connectAll() {
        Vexlor::Cluster* cluster =
            Vexlor::Service::getInstance(0, nullptr)->getCluster("ServeBench", "1");
        for (int k = 0; k < CONTROLLERS; ++k) {
            Vexlor::PLC* plc = cluster->getPLC(host(k), file.path());
            plc->connect(Vexlor::NO_SYNCHRO, true, false);
            if (!plc->isConnected(false))
                throw std::runtime_error("no connection to the simulator as " + host(k));
            controllers.push_back(plc);
        }
    }

    // Empty once the simulator serves and every controller is connected.
    std::string setUp() {
        try {
            startSimulator();
            connectAll();
        } catch (const std::exception& e) {  // VexlorException too
            return e.what();
        }
        return std::string();
    }

    void tearDown() noexcept {
        Vexlor::Service::deleteInstance();
        if (simulator > 0) {
            kill(simulator, SIGKILL);
            waitpid(simulator, nullptr, 0);
        }
    }

    uint64_t polls(const std::vector<std::unique_ptr<ControllerPoller>>& pollers) const {
        uint64_t all = 0;
        for (const auto& poller : pollers) all += poller->snapshot()->polls;
        return all;
    }

    // CPU seconds per poll of one controller, or 0 when nothing was polled.
    double serve() const {
        std::vector<std::unique_ptr<ControllerPoller>> pollers;
        for (Vexlor::PLC* plc : controllers)
            pollers.push_back(std::make_unique<ControllerPoller>(
                *plc, std::vector<ControllerPoller::Target>{{plc->getDevice("dev"), blockName}},
                INTERVAL));
        std::this_thread::sleep_for(INTERVAL);  // every poller past its first poll
        const uint64_t before = polls(pollers);
        const double start = cpuSeconds();
        std::this_thread::sleep_for(WINDOW);
        const double spent = cpuSeconds() - start;
        const uint64_t done = polls(pollers) - before;
        return done == 0 ? 0 : spent / static_cast<double>(done);
    }

    double bareLoop() const {
        uint64_t done = 0;
        const double start = cpuSeconds();
        const auto end = Clock::now() + WINDOW;
        for (auto due = Clock::now(); due < end; due += INTERVAL) {
            std::this_thread::sleep_until(due);
            for (Vexlor::PLC* plc : controllers)
                if (plc->getDevice("dev")->recv(blockName) == 0) ++done;
        }
        const double spent = cpuSeconds() - start;
        return done == 0 ? 0 : spent / static_cast<double>(done);
    }
};

Rig* rig = nullptr;

void serveCase(benchmark::State& state) {
    vexlor_bench::alternateFigures(
        state, [] { return rig->serve(); }, [] { return rig->bareLoop(); },
        "no controller was polled");
}

void metricsCase(benchmark::State& state) {
    // Polls a second apart: the requests between them meet the same snapshots.
    std::vector<std::unique_ptr<ControllerPoller>> pollers;
    for (Vexlor::PLC* plc : rig->controllers)
        pollers.push_back(std::make_unique<ControllerPoller>(
            *plc, std::vector<ControllerPoller::Target>{{plc->getDevice("dev"), blockName}},
            std::chrono::seconds(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const VexlorCli::WebServer served("127.0.0.1", 0, VexlorCli::WebRoutes(pollers, 1.0));
    const auto body =
        std::make_shared<const std::string>(serve_test::httpGet(served.port(), "/metrics").body);
    const VexlorCli::WebServer fixed("127.0.0.1", 0, [body](const std::string&) {
        return VexlorCli::WebServer::Reply{200, "text/plain", {}, body};
    });
    vexlor_bench::alternate(
        state, [&] { return serve_test::httpGet(served.port(), "/metrics").status == 200; },
        [&] { return serve_test::httpGet(fixed.port(), "/metrics").status == 200; });
    state.counters["body_kB"] = static_cast<double>(body->size()) / 1024;
}

// One iteration is a second of polling whatever the time it reports: the count is
// fixed, since a count computed from the reported time would run for hours.
void registerAll() {
    benchmark::RegisterBenchmark("Library/Serve100/poll", serveCase)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("Library/Serve100/metrics", metricsCase)->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("serve_bench", argc, argv, rig, registerAll);
}
