// Reads and writes of 2, 200 and 2,000 bytes from one libmodbus server on loopback, through
// our client layer and through libmodbus's own client, with the same requests (at most 100
// registers each). Prints the medians side by side and their ratio.

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <sched.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_master.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
        const std::string port = std::to_string(server.port());
        IeInit();
        node_addr_t address = {};
        address.naf = naf_tcp;
        address.addr.tcp = {"127.0.0.1", port.c_str(), 1};
        channel = mb_master_connect(address);
        reference = modbus_new_tcp("127.0.0.1", server.port());
        uint8_t probe[2];
        ok = channel >= 0 && IeMBreadData(channel, 0, 2, probe) == 0 && reference != nullptr &&
             modbus_connect(reference) == 0;
    }
    ~Peers() {
        if (channel >= 0) IeMdbClose(channel);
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

bool ready(benchmark::State& state) {
    if (peers().ok) return true;
    state.SkipWithError("no Modbus server on loopback");
    return false;
}

void LayerRead(benchmark::State& state) {
    if (!ready(state)) return;
    const int bytes = static_cast<int>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    for (auto _ : state) {
        if (IeMBreadData(peers().channel, START, static_cast<uint16_t>(bytes), buffer.data()) !=
            0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void LayerWrite(benchmark::State& state) {
    if (!ready(state)) return;
    const int bytes = static_cast<int>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes), 0x5A);
    for (auto _ : state) {
        if (IeMBwriteData(peers().channel, START, static_cast<uint16_t>(bytes), buffer.data()) !=
            0) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// libmodbus in the same requests: at most 100 registers each.
void LibmodbusRead(benchmark::State& state) {
    if (!ready(state)) return;
    const int registers = static_cast<int>(state.range(0)) / 2;
    std::vector<uint16_t> buffer(static_cast<size_t>(registers));
    for (auto _ : state) {
        for (int done = 0; done < registers; done += MB_MAX_REGISTERS_PER_REQUEST) {
            const int n = std::min(MB_MAX_REGISTERS_PER_REQUEST, registers - done);
            if (modbus_read_registers(peers().reference, START + done, n, &buffer[done]) != n) {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void LibmodbusWrite(benchmark::State& state) {
    if (!ready(state)) return;
    const int registers = static_cast<int>(state.range(0)) / 2;
    std::vector<uint16_t> buffer(static_cast<size_t>(registers), 0x5A5A);
    for (auto _ : state) {
        for (int done = 0; done < registers; done += MB_MAX_REGISTERS_PER_REQUEST) {
            const int n = std::min(MB_MAX_REGISTERS_PER_REQUEST, registers - done);
            if (modbus_write_registers(peers().reference, START + done, n, &buffer[done]) != n) {
                state.SkipWithError("write failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int REPETITIONS = 15;

#define VEXLOR_MODBUS_BENCH(fn) \
    BENCHMARK(fn)->Arg(2)->Arg(200)->Arg(2000)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)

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
                const std::string key = run.run_name.function_name + "/" + run.run_name.args;
                realMedians_[key] = run.GetAdjustedRealTime();
                cpuMedians_[key] = run.GetAdjustedCPUTime();
                unit_ = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparison() const {
        printTable("wall-clock time", realMedians_);
        printTable("CPU time of the client thread", cpuMedians_);
        std::printf("(medians of %d repetitions; ratio = layer / libmodbus, below 1 is faster)\n",
                    REPETITIONS);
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
    std::map<std::string, double> cpuMedians_;
    std::string unit_;
};

// Client and server thread on two fixed CPUs (the last two the process may use, away from
// CPU 0 and its interrupts): thread migrations on a busy machine would otherwise swamp the
// difference between the two clients.
void pinToTwoCpus() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        ++taken;
    }
    sched_setaffinity(0, sizeof two, &two);
}

}  // namespace

int main(int argc, char** argv) {
    pinToTwoCpus();
    // Repetitions of the two clients interleave, so that a drift of the machine's load
    // does not favour either. An explicit flag on the command line still wins.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    return 0;
}
