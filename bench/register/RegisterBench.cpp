// Import and export of one block of 1,000 numeric registers of mixed formats through
// the device, as a transfer does it (S7 and Unity), against a plain loop that copies the
// same bytes and swaps them element by element as the family needs, and against the
// floor: a copy-and-swap over runs of same-width elements worked out beforehand. Prints
// the medians side by side, their ratios, and the heap allocations made per pass (none
// expected).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/BlockCodec.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/Log.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "TestPeers.h"

namespace {

// Atomic because any thread of the process may allocate. Its constant initialisation comes before
// every dynamic initialiser, so allocations made by static constructors already find it ready.
// Only the difference across a pass is used, never the total.
std::atomic<uint64_t> allocations{0};

}  // namespace

// Every heap allocation of the process is counted, so a pass can show it made none.
// Kept out of line: inlined into a caller, the pairing of new with free reads as a
// mismatch to the compiler. Under AddressSanitizer its own allocator stays in place
// and nothing is counted.
#ifndef __SANITIZE_ADDRESS__
namespace {

// The counting part of both replaced forms of new. Memory taken by calling malloc directly passes
// by without being counted.
void* countedAllocation(std::size_t size) {
    // Relaxed is enough: the counter orders no other memory access, it only has to lose no
    // increment.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which here would look like exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) { return countedAllocation(size); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return countedAllocation(size); }
// Every form of delete must end in free, because the replaced new takes its memory from malloc.
// The sized forms ignore the size.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using Vexlor::DeviceTestPeer;
using Vexlor::PLCTestPeer;
using Vexlor::Register;
using Vexlor::RegisterTestPeer;

// A multiple of the ten formats, so each format gets 100 registers.
constexpr int REGISTERS = 1000;

// The width is in bytes and serves as the element's alignment too.
struct Format {
    const char* keyword;
    uint32_t width;
};

constexpr Format FORMATS[] = {{"uint16", 2},  {"int16", 2},  {"uint32", 4}, {"int32", 4},
                              {"float32", 4}, {"uint64", 8}, {"int64", 8},  {"float64", 8},
                              {"uint8", 1},   {"int8", 1}};

// One block "bench" of 1,000 registers; every seventh an array of 8 elements.
std::string parameterFile(const char* identity) {
    // The registers are written to a stream of their own first, because the block's opening tag
    // carries sizes known only after the last one is placed.
    std::ostringstream regs;
    uint64_t address = 0;
    for (int k = 0; k < REGISTERS; ++k) {
        const Format& f = FORMATS[k % (sizeof FORMATS / sizeof FORMATS[0])];
        // Seven and the ten formats share no factor, so the arrays fall on every format in turn:
        // r0 is a uint16 array, r7 a float64 one, r14 a float32 one.
        const uint32_t dim = k % 7 == 0 ? 8 : 1;
        // Rounds up to a multiple of the element width. r0 fills bytes 0 to 15 and r1 bytes 16 and
        // 17, so r2, a uint32, moves from 18 to (18 + 3) / 4 * 4 = 20.
        address = (address + f.width - 1) / f.width * f.width;
        regs << "<Register name=\"r" << k << "\" format=\"" << f.keyword << "\" array-dim1=\""
             << dim << "\" array-dim2=\"1\" size=\"" << f.width << "\" mem-size=\"" << dim * f.width
             << "\" address=\"" << address << "\" synchro=\"none\"/>\n";
        address += dim * f.width;
    }
    // The block's memory size is rounded up to 8 bytes, while its size stays the exact end of the
    // last register: an end of 114 would give 120.
    const uint64_t memSize = (address + 7) / 8 * 8;
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<VEXLOR-Param vexlor-version=\"1\"><Mapping-Info>"
         << "<Owner user-login=\"bench\"/><Generation date=\"now\"/>"
         << "<Deployment checksum=\"1\"/></Mapping-Info>\n<VEXLOR-Mapping domain=\"BENCH\" "
         << identity << " protocol=\"block_mode\" address=\"0\" used-mem=\"0\">\n"
         << "<VEXLOR-Class name=\"Bench\"><Block name=\"bench\" mode=\"read-write\" size=\""
         << address << "\" mem-size=\"" << memSize << "\" address=\"2\">\n"
         << regs.str() << "</Block><Instance label=\"dev\" address=\"0\"/></VEXLOR-Class>"
         << "</VEXLOR-Mapping></VEXLOR-Param>\n";
    return text.str();
}

// Where one register's elements are, for the reference loop.
struct Slot {
    uint64_t offset;
    uint32_t width;
    uint32_t count;
    uint8_t* host;
};

// A run of the floor: `count` elements of `width` bytes, each reversed or not.
struct Run {
    uint64_t offset;
    uint8_t* host;
    uint32_t count;
    uint32_t width;
    bool reverse;
};

// What the passes of one family share. The device, blocks and registers are plain pointers that
// are not deleted here. Slots and runs point into hostArena, so that vector must not be resized
// once they are filled.
struct Setup {
    Vexlor::Device* device = nullptr;
    Vexlor::Block* input = nullptr;
    Vexlor::Block* output = nullptr;
    std::vector<Register*> registers;
    std::vector<Slot> slots;
    std::vector<Run> runs;
    std::vector<uint8_t> image;
    std::vector<uint8_t> hostArena;
};

// Builds a family's data on first use and hands out the same object afterwards, so the library,
// the reference and the floor work on one image. References stay valid when the other family is
// added, as a std::map does not move its elements.
Setup& setup(bool s7) {
    static std::map<bool, Setup> setups;
    auto found = setups.find(s7);
    if (found != setups.end()) return found->second;

    const char* identity =
        s7 ? R"(plc-brand="siemens" plc-system="step-7" plc-model="simatic_s7-300")"
           : R"(plc-brand="schneider" plc-system="unity pro" plc-model="m340")";
    // The process id keeps two runs started in the same directory from overwriting each other's
    // file.
    const std::string path = std::string("register-bench-") + (s7 ? "s7" : "unity") + "-" +
                             std::to_string(getpid()) + ".vexlorparam";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before getPLC is given its path.
    std::ofstream(path) << parameterFile(identity);
    Vexlor::Cluster* cluster =
        Vexlor::Service::getInstance(0, nullptr)->getCluster(s7 ? "BenchS7" : "BenchUnity", "1");
    Vexlor::Device* device = cluster->getPLC(s7 ? "plc-s7-1" : "plc-mb-1", path)->getDevice("dev");
    std::remove(path.c_str());

    // The entry is made only after the controller and device were obtained: an exception from
    // those calls leaves no empty Setup to be found by the next call.
    Setup& s = setups[s7];
    s.device = device;
    s.input = PLCTestPeer::block(*device->getPLC(), "bench", Vexlor::Input);
    s.output = PLCTestPeer::block(*device->getPLC(), "bench", Vexlor::Output);
    s.registers = device->getRegisterCollection("bench");
    uint64_t end = 0;
    // Takes the highest end over all registers, so the result does not depend on the order of the
    // collection.
    for (Register* r : s.registers)
        end = std::max(end, RegisterTestPeer::address(*r) + RegisterTestPeer::memSize(*r));
    s.image.assign(end, 0);
    // A varied byte pattern, reduced modulo 256: 7, 38, 69 and so on, with byte 8 at 255 and byte
    // 9 at 30.
    for (size_t k = 0; k < s.image.size(); ++k) s.image[k] = static_cast<uint8_t>(k * 31 + 7);
    s.hostArena.assign(end + 8, 0);
    for (Register* r : s.registers) {
        const uint64_t at = RegisterTestPeer::address(*r);
        // Width of one element: a uint16 array of 8 has 16 bytes, and 16 / 8 = 2. This holds
        // because the generated file sets the second dimension to 1.
        const uint32_t width =
            static_cast<uint32_t>(RegisterTestPeer::memSize(*r) / r->getDimension1());
        s.slots.push_back({at, width, r->getDimension1(), s.hostArena.data() + at});
        // Unity's 16- and 32-bit words arrive in host order: a plain copy.
        const bool reverse = width == 8 || (s7 && width > 1);
        // A plain run is counted in bytes, a reversed one in elements. An array of 8 uint32
        // becomes 8 elements of width 4 for S7, but 32 bytes of width 1 for Unity.
        const uint32_t count = reverse ? r->getDimension1() : width * r->getDimension1();
        s.runs.push_back({at, s.hostArena.data() + at, count, reverse ? width : 1, reverse});
    }
    return s;
}

// The conversion each family needs for one element, done in place.
inline void swapElement(uint8_t* p, uint32_t width, bool s7) {
    // Widths that match no branch stay as they are: single bytes in both families, and 2 and 4
    // bytes for Unity. The value goes through a local with memcpy, so p needs no alignment.
    if (width == 2 && s7) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        v = __builtin_bswap16(v);
        std::memcpy(p, &v, 2);
    } else if (width == 4 && s7) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    } else if (width == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
    }
}

void referenceImport(Setup& s, bool s7) {
    // Copies the whole register first and then swaps inside the host copy, so the image is left
    // unchanged and every pass does the same work.
    for (const Slot& slot : s.slots) {
        std::memcpy(slot.host, s.image.data() + slot.offset, uint64_t{slot.width} * slot.count);
        for (uint32_t k = 0; k < slot.count; ++k)
            swapElement(slot.host + uint64_t{k} * slot.width, slot.width, s7);
    }
}

void referenceExport(Setup& s, bool s7) {
    for (const Slot& slot : s.slots) {
        // The swap is done in the image after the copy; the host values stay in host order for the
        // next pass.
        uint8_t* p = s.image.data() + slot.offset;
        std::memcpy(p, slot.host, uint64_t{slot.width} * slot.count);
        for (uint32_t k = 0; k < slot.count; ++k)
            swapElement(p + uint64_t{k} * slot.width, slot.width, s7);
    }
}

// Swaps while copying, in one walk over the data, where the reference loop walks twice. The width
// is fixed at compile time, so the loop holds no test of it.
template <typename T>
inline void copyReversed(uint8_t* dst, const uint8_t* src, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k, dst += sizeof(T), src += sizeof(T)) {
        T v;
        std::memcpy(&v, src, sizeof v);
        if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
        std::memcpy(dst, &v, sizeof v);
    }
}

inline void copyRun(uint8_t* dst, const uint8_t* src, const Run& run) {
    if (!run.reverse) {
        // Here count is a number of bytes, as setup gives plain runs a width of 1.
        Vexlor::BlockCodec::copyBytes(dst, src, run.count);
    } else if (run.width == 2) {
        copyReversed<uint16_t>(dst, src, run.count);
    } else if (run.width == 4) {
        copyReversed<uint32_t>(dst, src, run.count);
    } else {
        // Only width 8 is left: setup never marks a single-byte run as reversed.
        copyReversed<uint64_t>(dst, src, run.count);
    }
}

void floorImport(Setup& s) {
    for (const Run& run : s.runs) copyRun(run.host, s.image.data() + run.offset, run);
}

void floorExport(Setup& s) {
    for (const Run& run : s.runs) copyRun(s.image.data() + run.offset, run.host, run);
}

// Times `pass`; one untimed pass first counts the heap allocations that a pass makes.
template <typename Pass>
void measure(benchmark::State& state, const Setup& s, Pass pass) {
    // Counted before the timed loop, so that nothing the benchmark library allocates is included.
    // The count covers the whole process, so an allocation by another thread during the pass would
    // show up too.
    const uint64_t before = allocations.load();
    pass();
    const uint64_t made = allocations.load() - before;
    for (auto _ : state) {
        pass();
        // Makes the compiler treat the written memory as read, so it cannot drop a pass whose
        // output nobody uses.
        benchmark::ClobberMemory();
    }
    // Bytes are those of the whole image, including the alignment gaps between registers, and are
    // the same for all three variants of a family.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.image.size()));
#ifndef __SANITIZE_ADDRESS__
    state.counters["allocs/pass"] = static_cast<double>(made);
#else
    (void)made;
#endif
}

void LibraryImport(benchmark::State& state) {
    Setup& s = setup(state.range(0) == 1);
    // One fixed time stamp for all passes, so reading the clock is not part of the measured
    // import.
    const timeval ts{1, 2};
    measure(state, s,
            [&] { DeviceTestPeer::importRegisters(*s.device, s.input, s.image.data(), ts); });
}

void ReferenceImport(benchmark::State& state) {
    const bool s7 = state.range(0) == 1;
    Setup& s = setup(s7);
    measure(state, s, [&] { referenceImport(s, s7); });
}

void LibraryExport(benchmark::State& state) {
    Setup& s = setup(state.range(0) == 1);
    measure(state, s,
            [&] { DeviceTestPeer::exportRegisters(*s.device, s.output, s.image.data()); });
}

void ReferenceExport(benchmark::State& state) {
    const bool s7 = state.range(0) == 1;
    Setup& s = setup(s7);
    measure(state, s, [&] { referenceExport(s, s7); });
}

void FloorImport(benchmark::State& state) {
    Setup& s = setup(state.range(0) == 1);
    measure(state, s, [&] { floorImport(s); });
}

void FloorExport(benchmark::State& state) {
    Setup& s = setup(state.range(0) == 1);
    measure(state, s, [&] { floorExport(s); });
}

// An odd number, so the median is one of the measured values: the fifth of nine in order.
constexpr int REPETITIONS = 9;

// Argument 1: the S7 family, 0: the Unity family.
#define VEXLOR_REGISTER_BENCH(fn) \
    BENCHMARK(fn)->Arg(1)->Arg(0)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)

// The function names are part of the result: printComparison finds its rows by Library, Reference
// or Floor followed by Import or Export, so a renamed function drops out of the comparison.
VEXLOR_REGISTER_BENCH(LibraryImport);
VEXLOR_REGISTER_BENCH(ReferenceImport);
VEXLOR_REGISTER_BENCH(LibraryExport);
VEXLOR_REGISTER_BENCH(ReferenceExport);
VEXLOR_REGISTER_BENCH(FloorImport);
VEXLOR_REGISTER_BENCH(FloorExport);

// The console report, and the medians kept for the comparison at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Inside this class Run is the benchmark library's result type, inherited from the reporter,
    // and not the struct of the floor above.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" && !run.error_occurred) {
                // The key is function name and argument alone, such as LibraryImport/1, without
                // the repetition suffix of the printed name.
                medians_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
                unit_ = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
        // The base class prints the usual table; without this call only the comparison would
        // appear.
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparison() const {
        std::printf("\n%-7s %-6s %14s %14s %8s %14s %8s\n", "family", "op", "library", "reference",
                    "ratio", "floor", "ratio");
        for (const char* family : {"1", "0"}) {
            for (const char* op : {"Import", "Export"}) {
                const double library = median(std::string("Library") + op + "/" + family);
                const double reference = median(std::string("Reference") + op + "/" + family);
                const double floor = median(std::string("Floor") + op + "/" + family);
                // A median is 0 when its row did not run, for example under a benchmark filter.
                // Such a line is left out, which also keeps the ratios from dividing by zero.
                if (library <= 0 || reference <= 0 || floor <= 0) continue;
                // A ratio above 1 means the library is slower: 1200 against a floor of 1000 prints
                // 1.200.
                std::printf("%-7s %-6s %11.1f %-2s %11.1f %-2s %8.3f %11.1f %-2s %8.3f\n",
                            family[0] == '1' ? "S7" : "Unity", op, library, unit_.c_str(),
                            reference, unit_.c_str(), library / reference, floor, unit_.c_str(),
                            library / floor);
            }
        }
        std::printf(
            "(%d registers; medians of %d repetitions; ratios = library / reference and "
            "library / floor)\n",
            REGISTERS, REPETITIONS);
    }

private:
    // Uses find because operator[] would insert a missing row and cannot be called on a const map.
    double median(const std::string& row) const {
        const auto found = medians_.find(row);
        return found == medians_.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> medians_;
    std::string unit_;
};

}  // namespace

int main(int argc, char** argv) {
    // Removes the benchmark library's own flags from argv, so whatever is left for the next check
    // is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Set before the benchmarks run, since the controllers are built inside them, at the first
    // call of setup.
    Vexlor::Log::topics_ = 0;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    // Comes after the last pass, because the Setup objects still hold pointers to the device,
    // blocks and registers obtained through the service.
    Vexlor::Service::deleteInstance();
    return 0;
}
