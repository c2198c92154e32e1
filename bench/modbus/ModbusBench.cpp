// Reads and writes of 2, 200 and 2,000 bytes from one libmodbus server on loopback, through
// our client layer and through libmodbus's own client, with the same requests (at most 100
// registers each), in the same run. Prints the medians side by side and their ratio.

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <sched.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_master.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSystem.h"
#include "LibmodbusServer.h"

namespace {

constexpr int START = 100;

struct Peers {
    vexlor_test::LibmodbusServer server;
    int channel = -1;
    modbus_t* reference = nullptr;
    bool ok = false;

    Peers() {
        server.setRequestLog(false);
        server.fillPattern();
        // Port 0: any free port, so the benchmark runs with or without the test namespace.
        if (!server.start("127.0.0.1", 0, 3600)) return;
        Vexlor::Protocol::IeInit();
        channel = Vexlor::Protocol::modbus_connect("127.0.0.1", server.port());
        reference = modbus_new_tcp("127.0.0.1", server.port());
        uint8_t probe[2];
        ok = channel >= 0 && Vexlor::Protocol::IeMBreadData(channel, 0, 2, probe) == 0 &&
             reference != nullptr && modbus_connect(reference) == 0;
    }
    ~Peers() {
        if (channel >= 0) Vexlor::Protocol::IeMdbClose(channel);
        if (reference != nullptr) {
            modbus_close(reference);
            modbus_free(reference);
        }
    }
};

Peers& peers() {
    static Peers instance;
    return instance;
}

// One transfer of `bytes` through either client; false when it failed. libmodbus makes the
// same requests: at most 100 registers each.
bool layerTransfer(bool write, int bytes, uint8_t* buffer) {
    const uint16_t size = static_cast<uint16_t>(bytes);
    return (write ? Vexlor::Protocol::IeMBwriteData(peers().channel, START, size, buffer)
                  : Vexlor::Protocol::IeMBreadData(peers().channel, START, size, buffer)) == 0;
}

bool libmodbusTransfer(bool write, int bytes, uint16_t* registers) {
    const int count = bytes / 2;
    const int most = write ? Vexlor::Protocol::MB_MAX_WRITE_REGISTERS
                           : Vexlor::Protocol::MB_MAX_READ_REGISTERS;
    for (int done = 0; done < count; done += most) {
        const int n = std::min(most, count - done);
        const int rc =
            write ? modbus_write_registers(peers().reference, START + done, n, registers + done)
                  : modbus_read_registers(peers().reference, START + done, n, registers + done);
        if (rc != n) return false;
    }
    return true;
}

// Paired measurement: every iteration runs one transfer of each client and times only the
// one of `measureLayer`, so both clients meet the same state of the machine.
void transfer(benchmark::State& state, bool measureLayer, bool write) {
    if (!peers().ok) {
        state.SkipWithError("no Modbus server on loopback");
        return;
    }
    const int bytes = static_cast<int>(state.range(0));
    std::vector<uint8_t> bytesBuffer(static_cast<size_t>(bytes), 0x5A);
    std::vector<uint16_t> registerBuffer(static_cast<size_t>(bytes / 2), 0x5A5A);
    for (auto _ : state) {
        bool ok = measureLayer ? libmodbusTransfer(write, bytes, registerBuffer.data())
                               : layerTransfer(write, bytes, bytesBuffer.data());
        const auto start = std::chrono::steady_clock::now();
        ok = ok && (measureLayer ? layerTransfer(write, bytes, bytesBuffer.data())
                                 : libmodbusTransfer(write, bytes, registerBuffer.data()));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        benchmark::DoNotOptimize(bytesBuffer.data());
        benchmark::DoNotOptimize(registerBuffer.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void LayerRead(benchmark::State& state) { transfer(state, true, false); }
void LibmodbusRead(benchmark::State& state) { transfer(state, false, false); }
void LayerWrite(benchmark::State& state) { transfer(state, true, true); }
void LibmodbusWrite(benchmark::State& state) { transfer(state, false, true); }

#define VEXLOR_MODBUS_BENCH(fn) BENCHMARK(fn)->Arg(2)->Arg(200)->Arg(2000)->UseManualTime()

VEXLOR_MODBUS_BENCH(LayerRead);
VEXLOR_MODBUS_BENCH(LibmodbusRead);
VEXLOR_MODBUS_BENCH(LayerWrite);
VEXLOR_MODBUS_BENCH(LibmodbusWrite);

// The console report, and the medians kept for the comparison at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" && !run.error_occurred) {
                repetitions_ = run.repetitions;
                const std::string key = run.run_name.function_name + "/" + run.run_name.args;
                realMedians_[key] = run.GetAdjustedRealTime();
                unit_ = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparison() const {
        printTable("wall-clock time of one transfer", realMedians_);
        std::printf("(medians of %lld repetitions; ratio = layer / libmodbus, below 1 is faster)\n",
                    static_cast<long long>(repetitions_));
    }

private:
    void printTable(const char* title, const std::map<std::string, double>& medians) const {
        std::printf("\nMedians, %s:\n%-6s %6s %16s %16s %8s\n", title, "op", "bytes", "layer",
                    "libmodbus", "ratio");
        for (const char* op : {"Read", "Write"}) {
            for (const char* bytes : {"2", "200", "2000"}) {
                const auto layer = medians.find(std::string("Layer") + op + "/" + bytes);
                const auto reference = medians.find(std::string("Libmodbus") + op + "/" + bytes);
                if (layer == medians.end() || reference == medians.end()) continue;
                std::printf("%-6s %6s %13.1f %-2s %13.1f %-2s %8.3f\n", op, bytes, layer->second,
                            unit_.c_str(), reference->second, unit_.c_str(),
                            layer->second / reference->second);
            }
        }
    }

    std::map<std::string, double> realMedians_;
    std::string unit_;
    int64_t repetitions_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults, which flags on the command line override: medians of 15 repetitions, and
    // repetitions of the two clients interleaved so that a drift of the machine's load
    // favours neither.
    char repetitions[] = "--benchmark_repetitions=15";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly, interleave});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // The server's thread exists from here, so that it can be placed.
    peers();
    const vexlor_bench::Placement placement = vexlor_bench::placementFromEnvironment();
    const std::string unplaced = vexlor_bench::placeThreads(placement);
    if (!unplaced.empty()) {
        std::fprintf(stderr, "modbus_bench: %s\n", unplaced.c_str());
        return 1;
    }
    benchmark::AddCustomContext("placement", vexlor_bench::placementName(placement));
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    return 0;
}
