// A log record whose topic is disabled costs the mask test in front of it: the records
// of the transfer path, written as the library writes them (Log::isEnabled, inStderr,
// isDetail before a Log temporary), against the same test written by hand on two
// plain masks. The default masks: nothing to standard error, TRACE and DIAG to the
// system log, so every record below is skipped. Each iteration passes 8 records and
// makes every mask read again (ClobberMemory), as records far apart on a transfer do.
// Names: Library/DisabledLog/<form> against Reference/DisabledLog/<form>.
#include <benchmark/benchmark.h>
#include <vexlor/interface/utility/Log.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using Vexlor::Log;

// The hand-written side keeps its own copies of the masks.
uint64_t handTopics = 0;
uint64_t handSystopics = 0;

const std::string blockName = "Acq";

constexpr int RECORDS = 8;

// A done record of a receive: the topic in either mask.
void LibraryDone(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if (Log::isEnabled(Vexlor::RECV))
                Log(Vexlor::RECV).getLogDelay() << "done for block: " << blockName;
            benchmark::ClobberMemory();
        }
    }
}

void ReferenceDone(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if (((handTopics | handSystopics) & Vexlor::RECV) != 0)
                Log(Vexlor::RECV).getLogDelay() << "done for block: " << blockName;
            benchmark::ClobberMemory();
        }
    }
}

// The data record of a read: RECV to standard error and DATA in either mask.
void LibraryData(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if (Log::inStderr(Vexlor::RECV) && Log::isEnabled(Vexlor::DATA))
                Log(Vexlor::DATA).getLog()
                    << "Read data, DBn: " << k << ", ofs: " << 0 << ", byte-size: " << 64;
            benchmark::ClobberMemory();
        }
    }
}

void ReferenceData(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if ((handTopics & Vexlor::RECV) != 0 &&
                ((handTopics | handSystopics) & Vexlor::DATA) != 0)
                Log(Vexlor::DATA).getLog()
                    << "Read data, DBn: " << k << ", ofs: " << 0 << ", byte-size: " << 64;
            benchmark::ClobberMemory();
        }
    }
}

// The records of an open link's check: a DEBUG detail of COMM.
void LibraryDetail(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if (Log::isDetail(Vexlor::COMM, Vexlor::DEBUG)) {
                Log(Vexlor::COMM).getLog() << "Start attempt to open connection ...";
                Log(Vexlor::COMM).getLog() << "isConnected_:1";
            }
            benchmark::ClobberMemory();
        }
    }
}

void ReferenceDetail(benchmark::State& state) {
    for (auto _ : state) {
        for (int k = 0; k < RECORDS; ++k) {
            if ((handTopics & Vexlor::DEBUG) != 0 &&
                ((handTopics | handSystopics) & Vexlor::COMM) != 0) {
                Log(Vexlor::COMM).getLog() << "Start attempt to open connection ...";
                Log(Vexlor::COMM).getLog() << "isConnected_:1";
            }
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK(LibraryDone)->Name("Library/DisabledLog/done");
BENCHMARK(ReferenceDone)->Name("Reference/DisabledLog/done");
BENCHMARK(LibraryData)->Name("Library/DisabledLog/data");
BENCHMARK(ReferenceData)->Name("Reference/DisabledLog/data");
BENCHMARK(LibraryDetail)->Name("Library/DisabledLog/detail");
BENCHMARK(ReferenceDetail)->Name("Reference/DisabledLog/detail");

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
