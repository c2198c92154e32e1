// A log record whose topic is disabled costs the mask test in front of it: the records
// of the transfer path, written as the library writes them (the VEXLOR_LOG macros, and
// one isDetail test before two records), against the same test written by hand on two
// plain masks. The default masks: nothing to standard error, TRACE and DIAG to the
// system log, so every record below is skipped. Every record reads the masks again
// (ClobberMemory), as records far apart on a transfer do. Both sides run alternately
// in one benchmark, a batch of records per call: a few nanoseconds per record are
// otherwise within the drift of a shared machine between two benchmarks.
// Names: Library/DisabledLog/<form>; the reference's time is the counter reference_ns.
#include <benchmark/benchmark.h>
#include <vexlor/interface/utility/Log.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "BenchSupport.h"

namespace {

using Vexlor::Log;

// The hand-written side keeps its own copies of the masks.
uint64_t handTopics = 0;
uint64_t handSystopics = 0;
const std::string blockName = "Acq";
constexpr int BATCH = 1024;

template <typename Record>
bool batch(Record record) {
    for (int k = 0; k < BATCH; ++k) {
        record(k);
        benchmark::ClobberMemory();
    }
    return true;
}

// A done record of a receive: the topic in either mask.
void Done(benchmark::State& state) {
    vexlor_bench::alternate(
        state,
        [] {
            return batch(
                [](int) { VEXLOR_LOG_DELAY(Vexlor::RECV) << "done for block: " << blockName; });
        },
        [] {
            return batch([](int) {
                if (((handTopics | handSystopics) & Vexlor::RECV) != 0)
                    Log(Vexlor::RECV).getLogDelay() << "done for block: " << blockName;
            });
        });
}

// The data record of a read: RECV to standard error and DATA in either mask.
void Data(benchmark::State& state) {
    vexlor_bench::alternate(
        state,
        [] {
            return batch([](int k) {
                VEXLOR_LOG_DETAIL(Vexlor::DATA, Vexlor::RECV)
                    << "Read data, DBn: " << k << ", ofs: " << 0 << ", byte-size: " << 64;
            });
        },
        [] {
            return batch([](int k) {
                if ((handTopics & Vexlor::RECV) != 0 &&
                    ((handTopics | handSystopics) & Vexlor::DATA) != 0)
                    Log(Vexlor::DATA).getLog()
                        << "Read data, DBn: " << k << ", ofs: " << 0 << ", byte-size: " << 64;
            });
        });
}

// The records of an open link's check: a DEBUG detail of COMM.
void Detail(benchmark::State& state) {
    vexlor_bench::alternate(
        state,
        [] {
            return batch([](int) {
                if (Log::isDetail(Vexlor::COMM, Vexlor::DEBUG)) {
                    Log(Vexlor::COMM).getLog() << "Start attempt to open connection ...";
                    Log(Vexlor::COMM).getLog() << "isConnected_:1";
                }
            });
        },
        [] {
            return batch([](int) {
                if ((handTopics & Vexlor::DEBUG) != 0 &&
                    ((handTopics | handSystopics) & Vexlor::COMM) != 0) {
                    Log(Vexlor::COMM).getLog() << "Start attempt to open connection ...";
                    Log(Vexlor::COMM).getLog() << "isConnected_:1";
                }
            });
        });
}

BENCHMARK(Done)->Name("Library/DisabledLog/done")->UseManualTime();
BENCHMARK(Data)->Name("Library/DisabledLog/data")->UseManualTime();
BENCHMARK(Detail)->Name("Library/DisabledLog/detail")->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    handTopics = Log::topics_;
    handSystopics = Log::systopics_;
    // Every record here must be disabled, or the comparison is of something else.
    if (((handTopics | handSystopics) & (Vexlor::RECV | Vexlor::DATA | Vexlor::COMM)) != 0 ||
        (handTopics & Vexlor::DEBUG) != 0) {
        std::fprintf(stderr, "log_bench: the default log masks enable a benchmarked topic\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
