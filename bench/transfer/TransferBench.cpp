// PLC::recv and PLC::send of one block for all devices, against the raw client calls
// that move the same bytes from the same simulated controller: on S7 (blocks of 64 B,
// 1 KB, 16 KB) Snap7's Cli_DBRead/Cli_DBWrite, on Modbus (2 B, 200 B, 2,000 B)
// libmodbus's modbus_read_registers/modbus_write_registers in the same requests of at
// most 100 registers. The library's side includes what a transfer does besides the
// bytes: locks, the import or export of the block's numeric registers, its log tests
// at the default log settings. Library and reference run alternately in one benchmark,
// Library/<family>/<op>/<bytes> (BenchSupport.h, alternate).
#include <S7TestServer.h>
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PlcSimulator.h"

namespace {

using vexlor_bench::BenchBlock;

// Controller names of tests/hosts, served inside the test namespace.
constexpr const char* S7_HOST = "plc-s7-1";
constexpr const char* S7_ADDRESS = "127.0.0.11";
constexpr const char* MB_HOST = "plc-mb-1";
constexpr const char* MB_ADDRESS = "127.0.0.20";
constexpr int MB_MAX_REGISTERS = 100;

// S7: data-block numbers; Modbus: byte addresses.
const std::vector<BenchBlock> s7Blocks = {{"b64", 2, 64}, {"b1024", 3, 1024}, {"b16384", 4, 16384}};
const std::vector<BenchBlock> mbBlocks = {
    {"b2", 100, 2}, {"b200", 200, 200}, {"b2000", 1000, 2000}};

struct ModbusFree {
    void operator()(modbus_t* context) const noexcept {
        modbus_close(context);
        modbus_free(context);
    }
};

// Both controllers, their simulators and the raw clients, made once for the run.
struct Rig {
    vexlor_bench::TempParamFile s7File{"transfer-bench-s7",
                                       vexlor_bench::blockModeFile(true, s7Blocks)};
    vexlor_bench::TempParamFile mbFile{"transfer-bench-mb",
                                       vexlor_bench::blockModeFile(false, mbBlocks)};
    std::unique_ptr<VexlorSim::PlcSimulator> s7Sim;
    std::unique_ptr<VexlorSim::PlcSimulator> mbSim;
    Vexlor::PLC* s7Plc = nullptr;
    Vexlor::PLC* mbPlc = nullptr;
    vexlor_test::S7TestClient s7Raw;
    std::unique_ptr<modbus_t, ModbusFree> mbRaw;

    // Empty once everything is connected.
    std::string setUp() {
        try {
            s7Sim = std::make_unique<VexlorSim::PlcSimulator>(s7File.path(), S7_ADDRESS);
            mbSim = std::make_unique<VexlorSim::PlcSimulator>(mbFile.path(), MB_ADDRESS);
            s7Sim->start();
            mbSim->start();

            Vexlor::Cluster* cluster =
                Vexlor::Service::getInstance(0, nullptr)->getCluster("TransferBench", "1");
            s7Plc = cluster->getPLC(S7_HOST, s7File.path());
            mbPlc = cluster->getPLC(MB_HOST, mbFile.path());
            s7Plc->connect(Vexlor::NO_SYNCHRO, true, false);
            mbPlc->connect(Vexlor::NO_SYNCHRO, true, false);
            if (!s7Plc->isConnected(false) || !mbPlc->isConnected(false))
                return "the library does not reach the simulated controllers";

            if (const int err = s7Raw.connect(S7_ADDRESS, 0, 2); err != 0)
                return "Snap7 client: " + vexlor_test::S7TestClient::errorText(err);
            mbRaw.reset(modbus_new_tcp(MB_ADDRESS, 502));
            if (!mbRaw || modbus_connect(mbRaw.get()) != 0)
                return "libmodbus client: no connection";
            return std::string();
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        }
    }

    void tearDown() noexcept {
        mbRaw.reset();
        Vexlor::Service::deleteInstance();
        s7Sim.reset();
        mbSim.reset();
    }
};

Rig* rig = nullptr;

// The library's transfer of a block for all devices.
bool libraryTransfer(Vexlor::PLC* plc, bool send, const std::string& name) {
    return (send ? plc->send(name) : plc->recv(name)) == 0;
}

// Snap7's client: the block's bytes in one call.
bool snap7Transfer(bool send, const BenchBlock& b, std::vector<uint8_t>& bytes) {
    const int db = static_cast<int>(b.address);
    const int size = static_cast<int>(b.size);
    return (send ? rig->s7Raw.dbWrite(db, 0, size, bytes.data())
                 : rig->s7Raw.dbRead(db, 0, size, bytes.data())) == 0;
}

// libmodbus's client in the requests the library makes: at most 100 registers each.
bool libmodbusTransfer(bool send, const BenchBlock& b, std::vector<uint16_t>& words) {
    const int registers = static_cast<int>(words.size());
    const int first = static_cast<int>(b.address / 2);
    for (int done = 0; done < registers; done += MB_MAX_REGISTERS) {
        const int n = std::min(MB_MAX_REGISTERS, registers - done);
        const int moved =
            send ? modbus_write_registers(rig->mbRaw.get(), first + done, n, &words[done])
                 : modbus_read_registers(rig->mbRaw.get(), first + done, n, &words[done]);
        if (moved != n) return false;
    }
    return true;
}

void s7Case(benchmark::State& state, bool send, const BenchBlock& b) {
    const std::string name = b.name;
    std::vector<uint8_t> bytes(b.size);
    vexlor_bench::alternate(
        state, [&] { return libraryTransfer(rig->s7Plc, send, name); },
        [&] { return snap7Transfer(send, b, bytes); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size));
}

void modbusCase(benchmark::State& state, bool send, const BenchBlock& b) {
    const std::string name = b.name;
    std::vector<uint16_t> words((b.size + 1) / 2);
    vexlor_bench::alternate(
        state, [&] { return libraryTransfer(rig->mbPlc, send, name); },
        [&] { return libmodbusTransfer(send, b, words); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size));
}

void registerAll() {
    for (const bool send : {false, true}) {
        const std::string op = send ? "send" : "recv";
        for (const BenchBlock& b : s7Blocks)
            benchmark::RegisterBenchmark(
                ("Library/S7/" + op + "/" + std::to_string(b.size)).c_str(),
                [send, &b](benchmark::State& s) { s7Case(s, send, b); })
                ->UseManualTime();
        for (const BenchBlock& b : mbBlocks)
            benchmark::RegisterBenchmark(
                ("Library/Modbus/" + op + "/" + std::to_string(b.size)).c_str(),
                [send, &b](benchmark::State& s) { modbusCase(s, send, b); })
                ->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("transfer_bench", argc, argv, rig, registerAll);
}
