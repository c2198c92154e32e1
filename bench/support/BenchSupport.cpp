/*
 * Writes parameter files for the benchmarks' controllers, and counts the heap allocations and
 * sleeps made while a transfer runs. A block is laid out as registers of mixed formats, wrapped in
 * either block mode or device mode text, and kept on disk for the lifetime of a TempParamFile.
 * Counting works by replacing the global operator new and the C library's sleep functions for the
 * whole process; they feed counters held per thread, which a caller switches on, runs its work
 * under, then reads from the same thread.
 */
#include "BenchSupport.h"

#include <dlfcn.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/SNAP7Connection.h>
#include <vexlor/interface/equipment/PLC.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

namespace vexlor_bench {

namespace {

// The width in bytes is also the alignment: a register starts on a multiple of it.
struct Format {
    const char* keyword;
    uint64_t width;
};

// Order matters: each register's offset follows from those before it, so reordering moves the
// whole layout. Narrow formats ahead of wide ones leave alignment gaps, as uint8 before int64
// does.
constexpr Format formats[] = {{"uint16", 2}, {"int32", 4},  {"float32", 4}, {"float64", 8},
                              {"int16", 2},  {"uint32", 4}, {"uint8", 1},   {"int64", 8}};
constexpr size_t formatCount = sizeof formats / sizeof formats[0];

// size is one element and mem-size the whole register: eight uint16 give size 2 and mem-size 16.
void writeRegister(std::ostringstream& text, const std::string& name, const char* keyword,
                   uint64_t width, uint64_t dim, uint64_t at) {
    text << "<Register name=\"" << name << "\" format=\"" << keyword << "\" array-dim1=\"" << dim
         << "\" array-dim2=\"1\" size=\"" << width << "\" mem-size=\"" << dim * width
         << "\" address=\"" << at << "\" synchro=\"none\"/>\n";
}

// Offsets count from the start of the block, not from its address. Without arrays, 64 bytes take
// eleven registers ending at byte 60; the float64 due next would start at 64, so four uint8 fill
// bytes 60 to 63.
void writeRegisters(std::ostringstream& text, const BenchBlock& block) {
    uint64_t address = 0;
    size_t k = 0;
    for (;; ++k) {
        const Format& f = formats[k % formatCount];
        // Rounds up to the format's width: after an int16 ending at 34, a uint32 goes to (34 + 3)
        // / 4 * 4 = 36.
        const uint64_t at = (address + f.width - 1) / f.width * f.width;
        // Every seventh register is an array of 8 if it fits, otherwise a single element. As 7 and
        // 8 share no factor, the arrays move through all the formats instead of staying on one.
        const uint64_t dim = block.arrays && k % 7 == 0 && at + 8 * f.width <= block.size ? 8 : 1;
        // Leaves before address and k advance, so the tail starts right after the last register
        // written and its names carry on without a duplicate.
        if (at + dim * f.width > block.size) break;
        writeRegister(text, block.name + "_" + std::to_string(k), f.keyword, f.width, dim, at);
        address = at + dim * f.width;
    }
    // The tail that the next format does not fit, byte by byte.
    for (; address < block.size; ++address, ++k)
        writeRegister(text, block.name + "_" + std::to_string(k), "uint8", 1, 1, address);
}

}  // namespace

// Each block carries its own address and the single instance, dev, sits at 0; device mode does the
// reverse.
std::string blockModeFile(bool s7, const std::vector<BenchBlock>& blocks) {
    const char* identity =
        s7 ? R"(plc-brand="siemens" plc-system="step-7" plc-model="simatic_s7-300")"
           : R"(plc-brand="schneider" plc-system="unity pro" plc-model="m340")";
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<VEXLOR-Param vexlor-version=\"1\"><Mapping-Info>"
         << "<Owner user-login=\"bench\"/><Generation date=\"now\"/>"
         << "<Deployment checksum=\"1\"/></Mapping-Info>\n<VEXLOR-Mapping domain=\"BENCH\" "
         << identity << " protocol=\"block_mode\" address=\"0\" used-mem=\"0\">\n"
         << "<VEXLOR-Class name=\"Bench\">\n";
    for (const BenchBlock& block : blocks) {
        text << "<Block name=\"" << block.name << "\" mode=\"read-write\" size=\"" << block.size
             << "\" mem-size=\"" << block.size << "\" address=\"" << block.address << "\">\n";
        writeRegisters(text, block);
        text << "</Block>\n";
    }
    text << "<Instance label=\"dev\" address=\"0\"/></VEXLOR-Class></VEXLOR-Mapping>"
         << "</VEXLOR-Param>\n";
    return text.str();
}

namespace {

// Device `k` at address first + k x step.
std::string deviceModeText(const char* identity, const BenchBlock& block, size_t devices,
                           uint64_t first, uint64_t step) {
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<VEXLOR-Param vexlor-version=\"1\"><Mapping-Info>"
         << "<Owner user-login=\"bench\"/><Generation date=\"now\"/>"
         << "<Deployment checksum=\"1\"/></Mapping-Info>\n<VEXLOR-Mapping domain=\"BENCH\" "
         << identity << " protocol=\"device_mode\" address=\"0\" used-mem=\"0\">\n"
         << "<VEXLOR-Class name=\"Bench\">\n<Block name=\"" << block.name
         << "\" mode=\"read-write\" size=\"" << block.size << "\" mem-size=\"" << block.size
         << "\" address=\"0\">\n";
    writeRegisters(text, block);
    text << "</Block>\n";
    // Labels count from 1 while addresses count from 0 steps: dev1 is at first itself.
    for (size_t k = 0; k < devices; ++k)
        text << "<Instance label=\"dev" << k + 1 << "\" address=\"" << first + k * step << "\"/>";
    text << "</VEXLOR-Class></VEXLOR-Mapping></VEXLOR-Param>\n";
    return text.str();
}

}  // namespace

// One data block per device, numbered consecutively: three devices from 10 get 10, 11 and 12.
std::string deviceModeFile(const BenchBlock& block, size_t devices, uint16_t firstDb) {
    return deviceModeText(R"(plc-brand="siemens" plc-system="step-7" plc-model="simatic_s7-300")",
                          block, devices, firstDb, 1);
}

// Devices lie end to end in one address space, a block size apart: with 64 bytes, 0, 64, 128.
std::string modbusDeviceModeFile(const BenchBlock& block, size_t devices) {
    return deviceModeText(R"(plc-brand="schneider" plc-system="unity pro" plc-model="m340")", block,
                          devices, 0, block.size);
}

// SIZE_MAX means no ceiling, so a caller's count never exceeds it. For a SNAP7Connection, an
// FD_SETSIZE of 1024 gives 1024 / 2 - 24 = 488.
size_t s7ControllerCeiling(Vexlor::PLC& plc) {
    if (dynamic_cast<Vexlor::SNAP7Connection*>(plc.getConnection()) == nullptr) return SIZE_MAX;
    // Room for the process's own descriptors (standard streams, logs, servers).
    return FD_SETSIZE / 2 - 24;
}

// Empty when all are open, and for an empty list. Otherwise gives the number open and names only
// the first closed controller, with its reason if it has one.
std::string unopened(const std::vector<Vexlor::PLC*>& plcs) {
    size_t open = 0;
    Vexlor::PLC* closed = nullptr;
    for (Vexlor::PLC* plc : plcs) {
        if (plc->isConnected(false))
            ++open;
        else if (closed == nullptr)
            closed = plc;
    }
    if (closed == nullptr) return std::string();
    const std::string reason = closed->getConnection()->getFailureReason();
    return std::to_string(open) + " of " + std::to_string(plcs.size()) + " controllers opened" +
           (reason.empty() ? std::string() : "; " + closed->getName() + ": " + reason);
}

// Only the first character counts: unset, empty or "0" is a full run.
bool isSmokeRun() noexcept {
    const char* value = std::getenv("VEXLOR_BENCH_SMOKE");
    return value != nullptr && value[0] == '1';
}

namespace {

// Out of the working directory: a run that is killed leaves nothing in the tree.
std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; used as it is, it would put the file in the root directory.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

// The process id keeps concurrent runs apart, but two objects alive in one process need different
// stems, or they share a file that the first destroyed removes.
TempParamFile::TempParamFile(const std::string& stem, const std::string& text)
    : path_(tempDirectory() + "/" + stem + "-" + std::to_string(getpid()) + ".vexlorparam") {
    // The temporary stream closes at the end of this statement, so the file is complete once the
    // object exists.
    std::ofstream(path_) << text;
}

TempParamFile::~TempParamFile() { std::remove(path_.c_str()); }

namespace {

// Constant initial values let operator new read these even before main, during static
// initialization.
thread_local bool counting = false;
thread_local uint64_t counted = 0;
thread_local uint64_t sleeps = 0;
std::atomic<uint64_t> allSleeps{0};

}  // namespace

// Switching on resets this thread's two counts; switching off keeps them for reading.
void countAllocations(bool on) noexcept {
    counting = on;
    if (on) counted = sleeps = 0;
}

uint64_t allocationsCounted() noexcept { return counted; }

uint64_t sleepsCounted() noexcept { return sleeps; }

// Covers all threads since the process started and is never reset, so a caller compares two
// readings.
uint64_t sleepsInProcess() noexcept { return allSleeps.load(std::memory_order_relaxed); }

void countSleep() noexcept {
    // Relaxed is enough: the total is a tally and orders no other memory.
    allSleeps.fetch_add(1, std::memory_order_relaxed);
    if (counting) ++sleeps;
}

#ifdef __SANITIZE_ADDRESS__
// The operators below are left out under AddressSanitizer, so the allocation count would stay at 0
// there; sleeps are still counted.
bool countable() noexcept { return false; }
#else
bool countable() noexcept { return true; }

void* countedAllocation(std::size_t size) {
    if (counting) ++counted;
    // malloc(0) may return null, which would pass for exhausted memory, so one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
#endif

}  // namespace vexlor_bench

// The sleeps of the library and of the clients it is compared with go through these
// (the benchmarks link with -rdynamic, so that the shared libraries' calls reach them),
// then on to the C library's.
template <typename Function>
static Function next(const char* name) {
    // RTLD_NEXT skips this program's own definition; finding that one again would recurse without
    // end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

extern "C" int nanosleep(const timespec* duration, timespec* left) {
    // Looked up once, on the first call; the initialization of a local static is thread-safe.
    static const auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
    vexlor_bench::countSleep();
    return real(duration, left);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* duration,
                               timespec* left) {
    static const auto real =
        next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    vexlor_bench::countSleep();
    return real(clock, flags, duration, left);
}

extern "C" int usleep(useconds_t microseconds) {
    static const auto real = next<int (*)(useconds_t)>("usleep");
    vexlor_bench::countSleep();
    return real(microseconds);
}

extern "C" unsigned int sleep(unsigned int seconds) {
    static const auto real = next<unsigned int (*)(unsigned int)>("sleep");
    vexlor_bench::countSleep();
    return real(seconds);
}

#ifndef __SANITIZE_ADDRESS__
// Kept out of line: inlined into a caller, the pairing of new with free reads as a
// mismatch to the compiler.
__attribute__((noinline)) void* operator new(std::size_t size) {
    return vexlor_bench::countedAllocation(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return vexlor_bench::countedAllocation(size);
}
// Memory comes from malloc in countedAllocation, so each form of delete must give it back with
// free; the sized forms ignore the size.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
