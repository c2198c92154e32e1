// Pieces the benchmarks share: a parameter file written for the run, the heap
// allocations and sleeps of the measuring thread, the alternating run of library and
// reference, and what a benchmark must know of the controllers it opens.
#ifndef VEXLOR_BENCH_SUPPORT_BENCHSUPPORT_H
#define VEXLOR_BENCH_SUPPORT_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSystem.h"

namespace Vexlor {
class PLC;
}

namespace vexlor_bench {

// One read-write block of a generated parameter file: S7 data-block number or
// Modbus byte address, its size in bytes, and whether every seventh register is an
// array of 8.
struct BenchBlock {
    std::string name;
    uint64_t address;
    uint64_t size;
    bool arrays = true;
};

// A controller in block mode (S7-300, or a Schneider M340 on Modbus) with one device
// "dev" at address 0 holding these blocks, each filled with numeric registers of
// mixed formats (a cycle of 8 formats takes 48 bytes).
std::string blockModeFile(bool s7, const std::vector<BenchBlock>& blocks);

// An S7-300 in device mode: `devices` devices "dev1".. at data blocks firstDb.., each
// holding `block` at offset 0 (its address unused), its registers as blockModeFile's.
std::string deviceModeFile(const BenchBlock& block, size_t devices, uint16_t firstDb);
// A Schneider M340 in device mode: the devices' areas one after the other from byte
// address 0, each the block's size.
std::string modbusDeviceModeFile(const BenchBlock& block, size_t devices);

// A parameter file in the temporary directory ($TMPDIR or /tmp), removed with the object.
class TempParamFile {
public:
    TempParamFile(const std::string& stem, const std::string& text);
    ~TempParamFile();
    TempParamFile(const TempParamFile&) = delete;
    TempParamFile& operator=(const TempParamFile&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// The heap allocations the calling thread makes while counting is on. Without
// counting (AddressSanitizer keeps its own allocator) countable() is false.
bool countable() noexcept;
void countAllocations(bool on) noexcept;
uint64_t allocationsCounted() noexcept;
// The counting allocation behind operator new.
void* countedAllocation(std::size_t size);
// The sleeps (nanosleep, clock_nanosleep, usleep, sleep) of the calling thread while
// allocations are counted.
uint64_t sleepsCounted() noexcept;
// The sleeps of every thread of the process so far, counted or not.
uint64_t sleepsInProcess() noexcept;

// Runs the library's operation and the reference's alternately, one call each per
// iteration, first one then the other in turn, each timed on its own: on a shared
// machine both see the same load, which separate benchmarks a second apart do not.
// The benchmark's time (UseManualTime) is the library's; the reference's time per call
// goes into the counter "reference_ns" and the ratio of the two of this repetition into
// "ratio"; the library's heap allocations per call into "allocs/op" and its sleeps into
// "sleeps/op". Each operation returns false on failure. The times per call, for
// counters of the caller's own.
struct Alternation {
    double library = 0;  // seconds per call
    double reference = 0;
};
template <typename Library, typename Reference>
Alternation alternate(benchmark::State& state, Library library, Reference reference) {
    using Clock = std::chrono::steady_clock;
    double libraryTime = 0;
    double referenceTime = 0;
    uint64_t allocations = 0;
    uint64_t sleeps = 0;
    bool libraryFirst = true;
    for (auto _ : state) {
        double spent[2] = {0, 0};  // library, reference
        for (int turn = 0; turn < 2; ++turn) {
            const bool isLibrary = (turn == 0) == libraryFirst;
            const Clock::time_point start = Clock::now();
            countAllocations(isLibrary);
            const bool done = isLibrary ? library() : reference();
            countAllocations(false);
            spent[isLibrary ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
            if (isLibrary) {
                allocations += allocationsCounted();
                sleeps += sleepsCounted();
            }
            if (!done) {
                state.SkipWithError(isLibrary ? "library operation failed"
                                              : "reference operation failed");
                return {};
            }
        }
        libraryFirst = !libraryFirst;
        state.SetIterationTime(spent[0]);
        libraryTime += spent[0];
        referenceTime += spent[1];
    }
    const double calls = static_cast<double>(state.iterations());
    if (calls == 0 || referenceTime == 0) return {};
    state.counters["reference_ns"] = referenceTime * 1e9 / calls;
    state.counters["ratio"] = libraryTime / referenceTime;
    if (countable()) state.counters["allocs/op"] = static_cast<double>(allocations) / calls;
    state.counters["sleeps/op"] = static_cast<double>(sleeps) / calls;
    return {libraryTime / calls, referenceTime / calls};
}

// As alternate, for operations that measure themselves (the CPU seconds a window of
// polling spends per poll, say) and return that figure, 0 when they did nothing: the
// benchmark's time is the library's figure, "reference_ns" and "ratio" as above. False
// once skipped with `nothing` as the error.
template <typename Library, typename Reference>
bool alternateFigures(benchmark::State& state, Library library, Reference reference,
                      const char* nothing) {
    double libraryTotal = 0;
    double referenceTotal = 0;
    bool libraryFirst = true;
    for (auto _ : state) {
        const double first = libraryFirst ? library() : reference();
        const double second = libraryFirst ? reference() : library();
        const double mine = libraryFirst ? first : second;
        const double theirs = libraryFirst ? second : first;
        if (mine == 0 || theirs == 0) {
            state.SkipWithError(nothing);
            return false;
        }
        libraryFirst = !libraryFirst;
        state.SetIterationTime(mine);
        libraryTotal += mine;
        referenceTotal += theirs;
    }
    const double runs = static_cast<double>(state.iterations());
    if (runs == 0) return true;
    state.counters["reference_ns"] = referenceTotal * 1e9 / runs;
    state.counters["ratio"] = libraryTotal / referenceTotal;
    return true;
}

// How many S7 controllers of the engine that `plc` got one process can hold at once:
// Snap7's client waits with select(), so its two sockets per controller need numbers
// below FD_SETSIZE, and past them it crashes instead of failing; no ceiling otherwise.
size_t s7ControllerCeiling(Vexlor::PLC& plc);

// Empty when every controller is open, else how many are and why the first closed
// one is not (its connection's failure reason).
std::string unopened(const std::vector<Vexlor::PLC*>& plcs);

// Whether this is make test's single run (VEXLOR_BENCH_SMOKE=1), where the cases that
// scale with their size keep to small ones.
bool isSmokeRun() noexcept;

// The main of a benchmark that needs peers: set up the rig (servers, controllers),
// place its threads (BenchSystem.h, placementFromEnvironment), publish it through
// `current` for the cases, register them, run, tear down.
template <typename Rig, typename Register>
int runWithRig(const char* name, int argc, char** argv, Rig*& current, Register registerCases) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Rig rig;
    const std::string error = rig.setUp();
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        rig.tearDown();
        return 1;
    }
    const Placement placement = placementFromEnvironment();
    const std::string unplaced = placeThreads(placement);
    if (!unplaced.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", name, placementName(placement), unplaced.c_str());
        rig.tearDown();
        return 1;
    }
    benchmark::AddCustomContext("placement", placementName(placement));
    current = &rig;
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig.tearDown();
    current = nullptr;
    return 0;
}

}  // namespace vexlor_bench

#endif
