// The binding's own cost: a Python script's PLC.recv of a 64-byte S7 block against the
// same PLC::recv called from C++, alternately on the same simulated controller in one
// process (an embedded interpreter importing the module of the build; each side on a
// link of its own), the library's side being Python's, the reference C++'s
// (BenchSupport.h, alternate):
// - Library/Python/recv/64: the simulated controller answers at once;
// - Library/Python/recvIdle/64: a controller that was never connected, so the library
//   returns at once and the difference is only what the module adds to a call (the
//   round trip of the first case varies more than that).
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "PlcSimulator.h"

namespace py = pybind11;

namespace {

// A controller name of tests/hosts, served inside the test namespace.
constexpr const char* HOST = "plc-s7-1";
constexpr const char* ADDRESS = "127.0.0.11";
constexpr const char* IDLE_HOST = "plc-s7-2";  // nothing serves it; never connected

// What the script does: builds the controller, connects it, and a function that
// receives the block once, as a script would.
const char* const script = R"(
import sys
sys.path.insert(0, build_dir)
import vexlor
plc = vexlor.Service.instance().get_cluster("PythonBench", "1").get_plc(host, param_file)
plc.connect(vexlor.NO_SYNCHRO, True, False)
idle = vexlor.Service.instance().get_cluster("PythonBench", "1").get_plc(idle_host, param_file)

def recv():
    return plc.recv("b64")

def recv_idle():
    return idle.recv("b64")
)";

struct Rig {
    vexlor_bench::TempParamFile file{"python-bench",
                                     vexlor_bench::blockModeFile(true, {{"b64", 2, 64}})};
    std::unique_ptr<VexlorSim::PlcSimulator> sim;
    std::unique_ptr<py::scoped_interpreter> interpreter;
    py::object recv;
    py::object recvIdle;
    Vexlor::PLC* plc = nullptr;
    Vexlor::PLC* idle = nullptr;

    // Empty once both sides reach the controller.
    std::string setUp() {
        try {
            sim = std::make_unique<VexlorSim::PlcSimulator>(file.path(), ADDRESS);
            sim->start();
            interpreter = std::make_unique<py::scoped_interpreter>();
            py::dict scope = py::globals();
            scope["build_dir"] = VEXLOR_PYTHON_BUILD_DIR;
            scope["host"] = HOST;
            scope["idle_host"] = IDLE_HOST;
            scope["param_file"] = file.path();
            py::exec(script, scope);
            recv = scope["recv"];
            recvIdle = scope["recv_idle"];
            // The same controllers from C++: the module holds a library of its own
            // (python/CMakeLists.txt), so this program builds and connects its own objects.
            Vexlor::Cluster* cluster =
                Vexlor::Service::getInstance(0, nullptr)->getCluster("PythonBench", "1");
            plc = cluster->getPLC(HOST, file.path());
            plc->connect(Vexlor::NO_SYNCHRO, true, false);
            idle = cluster->getPLC(IDLE_HOST, file.path());
            if (!plc->isConnected(false)) return "the library does not reach the controller";
            return "";
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        } catch (const py::error_already_set& e) {
            return e.what();
        }
    }

    void tearDown() noexcept {
        if (interpreter) {
            recv = py::object();
            recvIdle = py::object();
            try {
                py::exec("vexlor.Service.delete_instance()");
            } catch (const py::error_already_set&) {  // the set-up stopped before the import
            }
        }
        Vexlor::Service::deleteInstance();
        interpreter.reset();
        sim.reset();
    }
};

Rig* rig = nullptr;

// Python's call and C++'s of the same controller; both sides must give the same result
// (0 against the simulator; whatever a controller never connected gives).
void pythonRecv(benchmark::State& state, const py::object& python, Vexlor::PLC* plc,
                bool mustSucceed) {
    const int32_t expected = plc->recv("b64");
    if (mustSucceed && expected != 0) {
        state.SkipWithError("the simulated controller does not answer");
        return;
    }
    vexlor_bench::alternate(
        state,
        [&] {
            const py::object result = python();
            return PyLong_AsLong(result.ptr()) == expected;
        },
        [&] { return plc->recv("b64") == expected; });
    state.counters["binding_ns"] = state.counters["reference_ns"] * (state.counters["ratio"] - 1.0);
}

void registerAll() {
    benchmark::RegisterBenchmark("Library/Python/recv/64", [](benchmark::State& s) {
        pythonRecv(s, rig->recv, rig->plc, true);
    })->UseManualTime();
    benchmark::RegisterBenchmark("Library/Python/recvIdle/64", [](benchmark::State& s) {
        pythonRecv(s, rig->recvIdle, rig->idle, false);
    })->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("python_bench", argc, argv, rig, registerAll);
}
