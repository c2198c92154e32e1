// The Modbus/TCP client layer against the least a client can do, on one simulated
// Modbus controller:
// - one read of 100 registers through IeMBreadData, against a raw TCP client that
//   sends the same 12-byte request and reads the 209-byte reply (Library/Modbus100/read);
// - a read of N registers, N up to 1,000, against N / 100 rounded up reads of 100
//   registers: splitting a transfer into requests costs nothing beyond the requests
//   (Library/ModbusN/read/<N>);
// - a read of 2,000 bytes on a channel of 8 transactions in flight, against the raw
//   client sending the same 8 requests of 125 registers at once and reading their 8
//   replies (Library/Modbus2000/pipelined).
// Library and reference run alternately in one benchmark (BenchSupport.h, alternate).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/iemdb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PlcSimulator.h"

using namespace Vexlor::Protocol;

namespace {

// A controller of tests/hosts, served inside the test namespace.
constexpr const char* MB_ADDRESS = "127.0.0.20";
constexpr int MB_PORT = 502;
constexpr int REGISTERS_PER_REQUEST = 100;
constexpr int MAX_REGISTERS = 1000;
constexpr size_t REQUEST_BYTES = 12;
constexpr size_t REPLY_BYTES = 9 + 2 * REGISTERS_PER_REQUEST;  // 209
// 2,000 bytes in flight: 8 requests of 125 registers.
constexpr int PIPELINED = 8;
constexpr int PIPELINED_REGISTERS = 125;
constexpr size_t PIPELINED_REPLY_BYTES = 9 + 2 * PIPELINED_REGISTERS;

// A plain client: one socket, one request, one reply, nothing checked but the length
// and the transaction.
class RawClient {
public:
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }

    bool connect(const char* address, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &peer.sin_addr);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }

    bool read100(uint16_t first) {
        ++transaction_;
        const uint8_t request[REQUEST_BYTES] = {static_cast<uint8_t>(transaction_ >> 8),
                                                static_cast<uint8_t>(transaction_),
                                                0,
                                                0,
                                                0,
                                                6,
                                                1,
                                                3,
                                                static_cast<uint8_t>(first >> 8),
                                                static_cast<uint8_t>(first),
                                                0,
                                                REGISTERS_PER_REQUEST};
        if (send(fd_, request, sizeof request, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof request))
            return false;
        size_t got = 0;
        while (got < REPLY_BYTES) {
            const ssize_t n = recv(fd_, reply_ + got, REPLY_BYTES - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return reply_[0] == request[0] && reply_[1] == request[1];
    }

    // `requests` reads of 125 registers from register 0 in one send, then their replies.
    bool readPipelined(int requests) {
        uint8_t frames[PIPELINED * REQUEST_BYTES];
        for (int k = 0; k < requests; ++k) {
            ++transaction_;
            const int first = k * PIPELINED_REGISTERS;
            const uint8_t request[REQUEST_BYTES] = {static_cast<uint8_t>(transaction_ >> 8),
                                                    static_cast<uint8_t>(transaction_),
                                                    0,
                                                    0,
                                                    0,
                                                    6,
                                                    1,
                                                    3,
                                                    static_cast<uint8_t>(first >> 8),
                                                    static_cast<uint8_t>(first),
                                                    0,
                                                    PIPELINED_REGISTERS};
            std::memcpy(frames + static_cast<size_t>(k) * REQUEST_BYTES, request, REQUEST_BYTES);
        }
        const size_t length = static_cast<size_t>(requests) * REQUEST_BYTES;
        if (send(fd_, frames, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
        const size_t expected = static_cast<size_t>(requests) * PIPELINED_REPLY_BYTES;
        size_t got = 0;
        while (got < expected) {
            const ssize_t n = recv(fd_, replies_ + got, expected - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return replies_[expected - PIPELINED_REPLY_BYTES + 1] == static_cast<uint8_t>(transaction_);
    }

private:
    int fd_ = -1;
    uint16_t transaction_ = 0;
    uint8_t reply_[REPLY_BYTES];
    uint8_t replies_[PIPELINED * PIPELINED_REPLY_BYTES];
};

struct Rig {
    vexlor_bench::TempParamFile file{
        "modbus-raw-bench", vexlor_bench::blockModeFile(false, {{"area", 0, 2 * MAX_REGISTERS}})};
    std::unique_ptr<VexlorSim::PlcSimulator> simulator;
    int channel = -1;
    int pipelined = -1;  // a channel of 8 transactions in flight
    RawClient raw;

    std::string setUp() {
        try {
            simulator = std::make_unique<VexlorSim::PlcSimulator>(file.path(), MB_ADDRESS);
            simulator->start();
        } catch (const Vexlor::VexlorException& e) {
            return e.what();
        }
        IeInit();
        const IeMdbLink link{{2, 0}, {2, 0}};
        channel = IeMdbOpenLink(MB_ADDRESS, MB_PORT, 0, link, nullptr);
        if (channel < 0) return std::string("client layer: ") + IeGetErrorMessage(channel);
        IeMdbLink inFlight{{2, 0}, {2, 0}};
        inFlight.transactions = PIPELINED;
        pipelined = IeMdbOpenLink(MB_ADDRESS, MB_PORT, 0, inFlight, nullptr);
        if (pipelined < 0) return std::string("client layer: ") + IeGetErrorMessage(pipelined);
        if (!raw.connect(MB_ADDRESS, MB_PORT)) return "raw client: no connection";
        return std::string();
    }

    void tearDown() noexcept {
        if (channel >= 0) IeMdbClose(channel);
        if (pipelined >= 0) IeMdbClose(pipelined);
        simulator.reset();
    }
};

Rig* rig = nullptr;
uint8_t buffer[2 * MAX_REGISTERS];

bool layerRead(int registers) {
    return IeMBreadData(rig->channel, 0, static_cast<uint16_t>(2 * registers), buffer) == 0;
}

void Read100(benchmark::State& state) {
    vexlor_bench::alternate(
        state, [] { return layerRead(REGISTERS_PER_REQUEST); }, [] { return rig->raw.read100(0); });
}

void ReadN(benchmark::State& state) {
    const int registers = static_cast<int>(state.range(0));
    const int requests = (registers + REGISTERS_PER_REQUEST - 1) / REGISTERS_PER_REQUEST;
    vexlor_bench::alternate(
        state, [registers] { return layerRead(registers); },
        [requests] {
            for (int k = 0; k < requests; ++k)
                if (!layerRead(REGISTERS_PER_REQUEST)) return false;
            return true;
        });
}

void Read2000Pipelined(benchmark::State& state) {
    vexlor_bench::alternate(
        state,
        [] {
            return IeMBreadData(rig->pipelined, 0, 2 * PIPELINED * PIPELINED_REGISTERS, buffer) ==
                   0;
        },
        [] { return rig->raw.readPipelined(PIPELINED); });
}

BENCHMARK(Read100)->Name("Library/Modbus100/read")->UseManualTime();
BENCHMARK(Read2000Pipelined)->Name("Library/Modbus2000/pipelined")->UseManualTime();
BENCHMARK(ReadN)
    ->Name("Library/ModbusN/read")
    ->Arg(1)
    ->Arg(100)
    ->Arg(150)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("modbus_raw_bench", argc, argv, rig, [] {});
}
