// Reading parameter files, from generated inputs: a file of 10 MB (76,000 registers) and one of
// 3,000 classes, each built into a controller from a cold cache and checked as `vexlor check`
// checks it (XML with the XML Schema, the element walk, the controller built from the same tree),
// against libxml2's own parse of the same text (the floor); and 1,000 controllers built from one
// shared file against the same 1,000 each reading the file anew; the simulator's layout of
// the 3,000 classes. The limits are absolute: 1 s for a check, a build or a layout, 0.2 s for
// the 1,000 controllers. Names: Library/ParamFile/<what>/<input>; the
// reference's time is reference_ns.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/XMLParser.h>
#include <vexlor/vexlor.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestPeers.h"
#include "BenchSupport.h"
#include "MemoryLayout.h"

namespace {

const char* const header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<VEXLOR-Param vexlor-version=\"1.0.0\">\n"
    "  <Mapping-Info>\n    <Owner user-login=\"bench\"/>\n"
    "    <Generation date=\"2026-01-01 00:00:00\"/>\n    <Deployment checksum=\"1\"/>\n"
    "  </Mapping-Info>\n"
    "  <VEXLOR-Mapping domain=\"BENCH\" plc-brand=\"siemens\" plc-system=\"step-7\" "
    "protocol=\"block_mode\" plc-model=\"simatic_s7-300\" address=\"0\" used-mem=\"0 bytes\">\n";
const char* const footer = "  </VEXLOR-Mapping>\n</VEXLOR-Param>\n";

std::string registerLine(const std::string& name, uint64_t address) {
    return "        <Register name=\"" + name +
           "\" format=\"uint16\" array-dim1=\"1\" array-dim2=\"1\" size=\"2\" mem-size=\"2\" "
           "address=\"" +
           std::to_string(address) + "\" synchro=\"none\"/>\n";
}

std::string block(const std::string& name, uint64_t address, int registers) {
    // Register names are unique in a class: a device finds its registers by name.
    const std::string size = std::to_string(2 * registers);
    std::string text = "      <Block name=\"" + name + "\" mode=\"read-write\" size=\"" + size +
                       "\" mem-size=\"" + size + "\" address=\"" + std::to_string(address) +
                       "\">\n";
    for (int r = 0; r < registers; ++r)
        text += registerLine(name + "r" + std::to_string(r), 2 * static_cast<uint64_t>(r));
    return text + "      </Block>\n";
}

// One class of 76 blocks of 1,000 registers: 10 MB.
std::string bigFile() {
    std::string text = header;
    text += "    <VEXLOR-Class name=\"Big\">\n";
    for (int b = 0; b < 76; ++b) text += block("B" + std::to_string(b), b + 1, 1000);
    text += "      <Instance label=\"dev\" address=\"0\"/>\n    </VEXLOR-Class>\n";
    return text + footer;
}

// 3,000 classes of one block of two registers and one device each.
std::string manyClasses() {
    std::string text = header;
    for (int c = 0; c < 3000; ++c) {
        const std::string id = std::to_string(c);
        text += "    <VEXLOR-Class name=\"C" + id + "\">\n" + block("K" + id, c + 1, 2) +
                "      <Instance label=\"d" + id + "\" address=\"0\"/>\n    </VEXLOR-Class>\n";
    }
    return text + footer;
}

// A controller's worth: two classes, a few blocks, a header device.
std::string smallFile() {
    std::string text = header;
    text += "    <VEXLOR-Class name=\"Pump\">\n" + block("Status", 2, 12) + block("Setting", 3, 6) +
            "      <Instance label=\"p1\" address=\"0\"/>\n"
            "      <Instance label=\"p2\" address=\"1\"/>\n    </VEXLOR-Class>\n";
    return text + footer;
}

struct Input {
    std::string text;
    std::unique_ptr<vexlor_bench::TempParamFile> file;
};

Input& input(const std::string& which) {
    static Input big{bigFile(), nullptr};
    static Input many{manyClasses(), nullptr};
    static Input small{smallFile(), nullptr};
    Input& chosen = which == "10MB" ? big : which == "3000classes" ? many : small;
    if (!chosen.file)
        chosen.file = std::make_unique<vexlor_bench::TempParamFile>("bench-" + which, chosen.text);
    return chosen;
}

Vexlor::Cluster* cluster() {
    static Vexlor::Cluster* shared =
        Vexlor::Service::getInstance(0, nullptr)->getCluster("ParamFileBench", "1");
    return shared;
}

// The floor: libxml2 parses the text into its own tree, nothing more.
bool parseOnly(const std::string& text) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

void Build(benchmark::State& state, const std::string& which) {
    Input& in = input(which);
    vexlor_bench::alternate(
        state,
        [&in] {
            Vexlor::ParamFileCache::clear();
            return Vexlor::PLCTestPeer::make(cluster(), "bench-plc-0", "127.0.0.1", in.file->path()) != nullptr;
        },
        [&in] { return parseOnly(in.text); });
}

void Check(benchmark::State& state, const std::string& which) {
    Input& in = input(which);
    vexlor_bench::alternate(
        state,
        [&in] {
            // What vexlor check does: the file model, one parse with the schema, the
            // walk, then the controller built from the same tree.
            Vexlor::ParamFileCache::clear();
            const Vexlor::ParamModel model(in.file->path(), in.text, VEXLOR_SCHEMA);
            return model.errors() == 0 && model.getController() != nullptr;
        },
        [&in] { return parseOnly(in.text); });
}

// What the simulator lays out before it serves: the same tree through the same cache,
// then every block's and device's area.
void Serve(benchmark::State& state, const std::string& which) {
    Input& in = input(which);
    vexlor_bench::alternate(
        state,
        [&in] {
            Vexlor::ParamFileCache::clear();
            const VexlorSim::MemoryLayout layout(in.file->path());
            return !layout.getDataBlocks().empty() || layout.getRegisterCount() > 0;
        },
        [&in] { return parseOnly(in.text); });
}

// 1,000 controllers of one file: read once and shared, against read for each. Only
// the building is timed, the controllers are deleted outside; both sides alternate
// as vexlor_bench::alternate runs them.
void Controllers(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Input& in = input("small");
    const auto buildAll = [&in](bool shared) {
        std::vector<std::unique_ptr<Vexlor::PLC>> plcs;
        plcs.reserve(1000);
        Vexlor::ParamFileCache::clear();
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < 1000; ++k) {
            if (!shared) Vexlor::ParamFileCache::clear();
            plcs.push_back(Vexlor::PLCTestPeer::make(cluster(), "bench-plc-" + std::to_string(k), "127.0.0.1",
                                                     in.file->path()));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double libraryTime = 0;
    double referenceTime = 0;
    bool sharedFirst = true;
    for (auto _ : state) {
        const double first = buildAll(sharedFirst);
        const double second = buildAll(!sharedFirst);
        const double shared = sharedFirst ? first : second;
        libraryTime += shared;
        referenceTime += sharedFirst ? second : first;
        state.SetIterationTime(shared);
        sharedFirst = !sharedFirst;
    }
    if (referenceTime == 0) return;
    const double calls = static_cast<double>(state.iterations());
    state.counters["reference_ns"] = referenceTime * 1e9 / calls;
    state.counters["ratio"] = libraryTime / referenceTime;
}

}  // namespace

BENCHMARK_CAPTURE(Build, 10MB, std::string("10MB"))
    ->Name("Library/ParamFile/build/10MB")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, 3000classes, std::string("3000classes"))
    ->Name("Library/ParamFile/build/3000classes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, 10MB, std::string("10MB"))
    ->Name("Library/ParamFile/check/10MB")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, 3000classes, std::string("3000classes"))
    ->Name("Library/ParamFile/check/3000classes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Serve, 3000classes, std::string("3000classes"))
    ->Name("Library/ParamFile/serve/3000classes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Controllers)
    ->Name("Library/ParamFile/controllers/1000")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
