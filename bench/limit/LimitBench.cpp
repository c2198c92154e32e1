// Transfers against the limit a controller's settings force: the round trips its PDU
// (items and bytes per request) and its jobs in flight call for, times its reply delay.
// Library/S7Limit/DeviceMode32x64/pdu<P>_jobs<J>: one receive of a 64-byte block of 32
// devices in device mode (one data block each) from a controller that waits 5 ms before
// each reply and answers the jobs in flight side by side (S7BenchPeer), negotiating PDU
// P and J jobs. limit_ms: ceil(requests / J) x 5 ms, the requests the fewest that hold
// the 32 items; ratio_to_limit: the library's time over it. snap7_ms: Snap7's client at
// its best against the same controller, its multi-variable read of as many areas as a
// request holds, one request after the other (it keeps no jobs in flight), run
// alternately with the library (reference_ns, ratio).
// Library/S7Limit/DeviceModeSend32x64/pdu<P>_jobs<J>: the same for a send of the block of
// the 32 devices, a request holding 4 + 12 bytes and the 64 per item; against Snap7's
// multi-variable write.
// Library/ModbusLimit/Read2000/depth<D>: a 2,000-byte block of a Schneider M340 (the
// simulator, 5 ms before each reply, D transactions served side by side) in requests of
// 125 registers, the library keeping D in flight: limit ceil(8 / D) x 5 ms; libmodbus's
// client reads the same 8 ranges in turn (it keeps one at a time).
// Library/ModbusLimit/DeviceMode32x64/depth<D>: a 64-byte block of 32 devices in device
// mode, one request each: limit ceil(32 / D) x 5 ms; libmodbus reads the 32 in turn.
// Library/S7Limit/Group256/pdu960_jobs8: Cluster::recv of a 64-byte block over 256
// controllers in block mode, one request each: limit one reply delay, 5 ms; Snap7's
// client at its best, 256 clients each reading on its own thread at once (its
// asynchronous read), then waiting for all. floor_ms: the same requests without the
// library against the same peers (RawGroup.h: sent at once, the replies gathered by one
// epoll loop), the median of as many exchanges after the alternation.
// Library/S7Limit/SixBlocks/pdu960_jobs8: the six 64-byte blocks of one controller in
// block mode in one PLC::recv of the six, against the limit of one request that holds
// them; Snap7's multi-variable read asks for the six at once.
#include <S7TestServer.h>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PlcSimulator.h"
#include "RawGroup.h"
#include "S7BenchPeer.h"

namespace {

constexpr std::chrono::milliseconds REPLY_DELAY(5);
constexpr size_t DEVICES = 32;
constexpr size_t BYTES = 64;
constexpr uint16_t FIRST_DB = 100;
const vexlor_bench::BenchBlock block{"b64", 0, BYTES};

struct Setting {
    uint16_t pdu;
    uint16_t jobs;
    const char* address;
};
constexpr Setting settings[] = {
    {240, 1, "127.0.6.1"}, {480, 3, "127.0.6.2"}, {960, 8, "127.0.6.3"}};

// Items of BYTES a read's reply of the PDU holds (14 bytes of header, 4 and the bytes per
// item; the request's 12 plus 12 per item never bind first here), or a write's request
// (12 bytes of header, 16 and the bytes per item); 20 items at most.
size_t itemsPerRequest(uint16_t pdu, bool write) {
    return std::min<size_t>(20, write ? (pdu - 12) / (16 + BYTES) : (pdu - 14) / (4 + BYTES));
}

double limitSeconds(const Setting& s, bool write) {
    const size_t per = itemsPerRequest(s.pdu, write);
    const size_t requests = (DEVICES + per - 1) / per;
    const size_t rounds = (requests + s.jobs - 1) / s.jobs;
    return static_cast<double>(rounds) * std::chrono::duration<double>(REPLY_DELAY).count();
}

struct Controller {
    std::unique_ptr<vexlor_bench::S7BenchPeer> peer;
    Vexlor::PLC* plc = nullptr;
    vexlor_test::S7TestClient snap7;
    std::vector<std::vector<uint8_t>> snap7Data;
};

constexpr size_t BLOCKS = 6;
constexpr const char* SIX_BLOCKS_ADDRESS = "127.0.6.4";

std::vector<vexlor_bench::BenchBlock> sixBlocks() {
    std::vector<vexlor_bench::BenchBlock> blocks;
    for (size_t k = 0; k < BLOCKS; ++k)
        blocks.push_back({"b" + std::to_string(k + 1), FIRST_DB + k, BYTES});
    return blocks;
}

constexpr size_t MODBUS_BYTES = 2000;
constexpr size_t MODBUS_PER_REQUEST = 125;  // registers

// A Modbus controller (the simulator) of one file, serving `depth` transactions side by
// side, the library's controller of it keeping as many in flight, and libmodbus's client
// of it. `ranges`: the registers of the transfer (first, count), as libmodbus reads them.
struct ModbusRig {
    struct Range {
        size_t first;
        size_t count;
    };

    ModbusRig(const char* name, std::string text, std::string blockName, std::string address,
              int depth, std::vector<Range> ranges)
        : file(name, text),
          blockName(std::move(blockName)),
          address(std::move(address)),
          depth(depth),
          ranges(std::move(ranges)) {}

    vexlor_bench::TempParamFile file;
    const std::string blockName;
    const std::string address;
    const int depth;
    const std::vector<Range> ranges;
    std::unique_ptr<VexlorSim::PlcSimulator> simulator;
    Vexlor::PLC* plc = nullptr;
    modbus_t* reference = nullptr;
    std::vector<uint16_t> registers = std::vector<uint16_t>(MODBUS_PER_REQUEST);

    std::string open() {
        simulator = std::make_unique<VexlorSim::PlcSimulator>(file.path(), address);
        simulator->setDepth(depth);
        simulator->start();
        Vexlor::Cluster* cluster =
            Vexlor::Service::getInstance(0, nullptr)->getCluster("LimitBenchModbus", "1");
        plc = cluster->getPLC(address, file.path());
        plc->setModbusTransactions(depth);
        plc->connect(Vexlor::NO_SYNCHRO, true, false);
        const std::string error = vexlor_bench::unopened({plc});
        if (!error.empty()) return error;
        reference = modbus_new_tcp(address.c_str(), 502);
        if (reference == nullptr || modbus_connect(reference) != 0)
            return "libmodbus does not connect to the simulator";
        modbus_set_response_timeout(reference, 2, 0);
        simulator->setReplyDelay(REPLY_DELAY);
        return std::string();
    }

    // Each range in requests of 125 registers, one after the other.
    bool readReference() {
        for (const Range& range : ranges)
            for (size_t done = 0; done < range.count; done += MODBUS_PER_REQUEST) {
                const int n = static_cast<int>(std::min(MODBUS_PER_REQUEST, range.count - done));
                if (modbus_read_registers(reference, static_cast<int>(range.first + done), n,
                                          registers.data()) != n)
                    return false;
            }
        return true;
    }

    // The rounds of requests its transactions in flight call for, times the delay.
    double limitSeconds() const {
        size_t requests = 0;
        for (const Range& range : ranges)
            requests += (range.count + MODBUS_PER_REQUEST - 1) / MODBUS_PER_REQUEST;
        const size_t rounds =
            (requests + static_cast<size_t>(depth) - 1) / static_cast<size_t>(depth);
        return static_cast<double>(rounds) * std::chrono::duration<double>(REPLY_DELAY).count();
    }

    void close() noexcept {
        if (simulator) simulator->setReplyDelay({});
        if (reference != nullptr) {
            modbus_close(reference);
            modbus_free(reference);
        }
        reference = nullptr;
    }
};

// The 2,000-byte block in block mode, and 32 devices of 64 bytes in device mode, each at
// one transaction and at 8 in flight.
std::vector<std::unique_ptr<ModbusRig>> modbusRigs() {
    const std::string read2000 = vexlor_bench::blockModeFile(false, {{"b2000", 0, MODBUS_BYTES}});
    const std::string devices = vexlor_bench::modbusDeviceModeFile(block, DEVICES);
    std::vector<ModbusRig::Range> deviceRanges;
    for (size_t k = 0; k < DEVICES; ++k) deviceRanges.push_back({k * BYTES / 2, BYTES / 2});
    std::vector<std::unique_ptr<ModbusRig>> rigs;
    for (const int depth : {1, 8}) {
        const std::string octet = std::to_string(depth == 1 ? 5 : 6);
        rigs.push_back(std::make_unique<ModbusRig>(
            "limit-bench-mb", read2000, "b2000", "127.0.6." + octet, depth,
            std::vector<ModbusRig::Range>{{0, MODBUS_BYTES / 2}}));
        rigs.push_back(std::make_unique<ModbusRig>("limit-bench-mb-devices", devices, block.name,
                                                   "127.0.7." + octet, depth, deviceRanges));
    }
    return rigs;
}

constexpr size_t GROUP = 256;
constexpr size_t ADDRESSES_PER_PEER = 128;

std::string groupAddress(size_t k) {
    return "127.0." + std::to_string(8 + k / 200) + "." + std::to_string(k % 200 + 1);
}

// 256 controllers of one 64-byte block, for the library's group and for Snap7's clients.
struct GroupRig {
    vexlor_bench::TempParamFile file{"limit-bench-group",
                                     vexlor_bench::blockModeFile(true, {{"b64", FIRST_DB, BYTES}})};
    std::vector<std::unique_ptr<vexlor_bench::S7BenchPeer>> peers;
    Vexlor::Cluster* cluster = nullptr;
    std::vector<std::unique_ptr<vexlor_test::S7TestClient>> snap7;
    std::vector<std::vector<uint8_t>> data;
    vexlor_bench::RawGroup floor{vexlor_bench::RawGroup::Framing::Tpkt,
                                 vexlor_bench::RawGroup::s7ReadRequest(FIRST_DB, BYTES)};

    std::string open() {
        for (size_t first = 0; first < GROUP; first += ADDRESSES_PER_PEER) {
            std::vector<std::string> addresses;
            for (size_t k = first; k < std::min(GROUP, first + ADDRESSES_PER_PEER); ++k)
                addresses.push_back(groupAddress(k));
            peers.push_back(std::make_unique<vexlor_bench::S7BenchPeer>(
                addresses, vexlor_bench::S7PeerSettings{960, 8}));
            peers.back()->addDataBlock(FIRST_DB, BYTES);
            const std::string error = peers.back()->start();
            if (!error.empty()) return error;
        }
        cluster = Vexlor::Service::getInstance(0, nullptr)->getCluster("LimitBenchGroup", "1");
        std::vector<Vexlor::PLC*> plcs;
        for (size_t k = 0; k < GROUP; ++k) {
            plcs.push_back(cluster->getPLC(groupAddress(k), file.path()));
            plcs.back()->connect(Vexlor::NO_SYNCHRO, true, false);
        }
        const std::string error = vexlor_bench::unopened(plcs);
        if (!error.empty()) return error;
        data.assign(GROUP, std::vector<uint8_t>(BYTES));
        for (size_t k = 0; k < GROUP; ++k) {
            snap7.push_back(std::make_unique<vexlor_test::S7TestClient>());
            if (snap7.back()->connect(groupAddress(k), 0, 2) != 0)
                return "Snap7's client does not connect to " + groupAddress(k);
            const std::string failed = floor.add(groupAddress(k), 102);
            if (!failed.empty()) return "floor: " + failed;
        }
        for (const auto& peer : peers) peer->setReplyDelay(REPLY_DELAY);
        return std::string();
    }

    bool readSnap7() {
        for (size_t k = 0; k < GROUP; ++k)
            if (snap7[k]->dbReadAsync(FIRST_DB, 0, BYTES, data[k].data()) != 0) return false;
        bool done = true;
        for (size_t k = 0; k < GROUP; ++k) done = snap7[k]->waitAsync(2000) == 0 && done;
        return done;
    }

    void close() noexcept {
        for (const auto& peer : peers) peer->setReplyDelay({});
        snap7.clear();
    }
};

struct Rig {
    vexlor_bench::TempParamFile file{"limit-bench",
                                     vexlor_bench::deviceModeFile(block, DEVICES, FIRST_DB)};
    vexlor_bench::TempParamFile blocksFile{"limit-bench-blocks",
                                           vexlor_bench::blockModeFile(true, sixBlocks())};
    std::vector<std::unique_ptr<Controller>> controllers;
    Controller sixBlocksController;
    std::vector<std::unique_ptr<ModbusRig>> modbus = modbusRigs();
    GroupRig group;

    // A controller of `areas` data blocks from FIRST_DB behind a peer of the setting,
    // open for the library (the cluster `design`, the parameter file) and for Snap7.
    static std::string open(Controller& controller, const Setting& s, size_t areas,
                            const std::string& design, const std::string& paramFile) {
        controller.peer = std::make_unique<vexlor_bench::S7BenchPeer>(
            std::vector<std::string>{s.address}, vexlor_bench::S7PeerSettings{s.pdu, s.jobs});
        for (size_t k = 0; k < areas; ++k)
            controller.peer->addDataBlock(static_cast<uint16_t>(FIRST_DB + k), BYTES);
        std::string error = controller.peer->start();
        if (!error.empty()) return error;
        Vexlor::Cluster* cluster =
            Vexlor::Service::getInstance(0, nullptr)->getCluster(design, std::to_string(s.pdu));
        controller.plc = cluster->getPLC(s.address, paramFile);
        controller.plc->connect(Vexlor::NO_SYNCHRO, true, false);
        error = vexlor_bench::unopened({controller.plc});
        if (!error.empty()) return error;
        if (controller.snap7.setPduRequest(s.pdu) != 0 ||
            controller.snap7.connect(s.address, 0, 2) != 0)
            return std::string("Snap7's client does not connect to ") + s.address;
        controller.snap7Data.assign(areas, std::vector<uint8_t>(BYTES));
        controller.peer->setReplyDelay(REPLY_DELAY);
        return std::string();
    }

    std::string setUp() {
        try {
            for (const Setting& s : settings) {
                controllers.push_back(std::make_unique<Controller>());
                const std::string error =
                    open(*controllers.back(), s, DEVICES, "LimitBench", file.path());
                if (!error.empty()) return error;
            }
            const std::string error = open(sixBlocksController, {960, 8, SIX_BLOCKS_ADDRESS},
                                           BLOCKS, "LimitBenchBlocks", blocksFile.path());
            if (!error.empty()) return error;
            for (const auto& m : modbus) {
                const std::string failed = m->open();
                if (!failed.empty()) return m->address + ": " + failed;
            }
            return group.open();
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        }
    }

    void tearDown() noexcept {
        for (const auto& controller : controllers) controller->peer->setReplyDelay({});
        if (sixBlocksController.peer) sixBlocksController.peer->setReplyDelay({});
        for (const auto& m : modbus) m->close();
        group.close();
        Vexlor::Service::deleteInstance();
        controllers.clear();
    }
};

Rig* rig = nullptr;

// Snap7's multi-variable read or write of the 32 areas, as many per request as one holds.
bool snap7Transfers(Controller& c, uint16_t pdu, bool write) {
    const size_t per = itemsPerRequest(pdu, write);
    for (size_t first = 0; first < DEVICES; first += per) {
        std::vector<vexlor_test::S7TestClient::DbArea> areas;
        for (size_t k = first; k < std::min(DEVICES, first + per); ++k)
            areas.push_back({static_cast<int>(FIRST_DB + k), 0, static_cast<int>(BYTES),
                             c.snap7Data[k].data()});
        if ((write ? c.snap7.dbWriteMulti(areas) : c.snap7.dbReadMulti(areas)) != 0) return false;
    }
    return true;
}

// A row's figures against its limit: the library's and its reference's, `who`.
void reportLimit(benchmark::State& state, const vexlor_bench::Alternation& took, double limit,
                 const std::string& who) {
    state.counters["limit_ms"] = limit * 1e3;
    state.counters[who + "_ms"] = took.reference * 1e3;
    state.counters["ratio_to_limit"] = took.library / limit;
    state.counters[who + "_to_limit"] = took.reference / limit;
}

void deviceModeCase(benchmark::State& state, size_t index, bool write) {
    const Setting& s = settings[index];
    Controller& c = *rig->controllers.at(index);
    const vexlor_bench::Alternation took = vexlor_bench::alternate(
        state, [&] { return (write ? c.plc->send(block.name) : c.plc->recv(block.name)) == 0; },
        [&] { return snap7Transfers(c, s.pdu, write); });
    reportLimit(state, took, limitSeconds(s, write), "snap7");
}

void sixBlocksCase(benchmark::State& state) {
    Controller& c = rig->sixBlocksController;
    std::vector<std::string> names;
    for (const vexlor_bench::BenchBlock& b : sixBlocks()) names.push_back(b.name);
    const vexlor_bench::Alternation took = vexlor_bench::alternate(
        state, [&] { return c.plc->recv(names) == 0; },
        [&] {
            std::vector<vexlor_test::S7TestClient::DbArea> areas;
            for (size_t k = 0; k < BLOCKS; ++k)
                areas.push_back({static_cast<int>(FIRST_DB + k), 0, static_cast<int>(BYTES),
                                 c.snap7Data[k].data()});
            return c.snap7.dbReadMulti(areas) == 0;
        });
    reportLimit(state, took, std::chrono::duration<double>(REPLY_DELAY).count(), "snap7");
}

void groupCase(benchmark::State& state) {
    GroupRig& g = rig->group;
    const vexlor_bench::Alternation took = vexlor_bench::alternate(
        state, [&] { return g.cluster->recv(block.name) == 0; }, [&] { return g.readSnap7(); });
    reportLimit(state, took, std::chrono::duration<double>(REPLY_DELAY).count(), "snap7");
    std::vector<double> floors;
    for (benchmark::IterationCount i = 0;
         i < std::max<benchmark::IterationCount>(1, state.iterations()); ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!g.floor.exchange(GROUP)) return state.SkipWithError("floor exchange failed");
        floors.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(floors.begin(), floors.begin() + floors.size() / 2, floors.end());
    const double floor = floors[floors.size() / 2];
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio_to_floor"] = took.library / floor;
}

void modbusCase(benchmark::State& state, size_t index) {
    ModbusRig& m = *rig->modbus.at(index);
    const vexlor_bench::Alternation took = vexlor_bench::alternate(
        state, [&] { return m.plc->recv(m.blockName) == 0; }, [&] { return m.readReference(); });
    reportLimit(state, took, m.limitSeconds(), "libmodbus");
    state.counters["fallbacks"] = static_cast<double>(m.plc->getLinkStats().fallBacks);
}

void registerAll() {
    const std::vector<std::unique_ptr<ModbusRig>>& modbus = rig->modbus;
    for (size_t i = 0; i < modbus.size(); ++i) {
        const std::string name = std::string("Library/ModbusLimit/") +
                                 (modbus[i]->ranges.size() == 1 ? "Read2000" : "DeviceMode32x64") +
                                 "/depth" + std::to_string(modbus[i]->depth);
        benchmark::RegisterBenchmark(name.c_str(), modbusCase, i)->UseManualTime();
    }
    benchmark::RegisterBenchmark("Library/S7Limit/SixBlocks/pdu960_jobs8", sixBlocksCase)
        ->UseManualTime();
    benchmark::RegisterBenchmark("Library/S7Limit/Group256/pdu960_jobs8", groupCase)
        ->UseManualTime();
    for (const bool write : {false, true})
        for (size_t i = 0; i < std::size(settings); ++i) {
            const std::string name =
                std::string("Library/S7Limit/DeviceMode") + (write ? "Send" : "") + "32x64/pdu" +
                std::to_string(settings[i].pdu) + "_jobs" + std::to_string(settings[i].jobs);
            benchmark::RegisterBenchmark(name.c_str(), deviceModeCase, i, write)->UseManualTime();
        }
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("limit_bench", argc, argv, rig, registerAll);
}
