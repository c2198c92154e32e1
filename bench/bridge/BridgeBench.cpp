// The bridge's cost per published change, and how late a change reaches a subscriber.
// 1,000 S7 controllers (S7BenchPeer, answering at once) with 32 scalar registers each,
// polled every 250 ms by their pollers; every interval a tenth of the registers change
// (register k in round r when k % 10 == r % 10) in every controller.
// Library/Bridge1000/change: the bridge's CPU per published change: its ticks (the
// calling thread) and its MQTT client's thread, the pollers left out (serve_bench
// measures them). Against it, alternately in the same run, the floor: a plain loop in
// the calling thread that, every interval, encodes with the same encoder and publishes
// with libmosquitto, written from that thread, the same payloads (per controller one DDATA of the
// round's changed metrics by alias, with its time stamps and seq), counted the same way
// (reference_ns, ratio). latency_p50_ms, latency_p99_ms: from the change in the controllers' memory
// to the receipt by a subscriber in a process of its own, behind Debian's mosquitto on loopback; at
// most an interval for the poll and one for the tick, by design.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchSystem.h"
#include "BridgeLoop.h"
#include "ControllerPoller.h"
#include "MqttClient.h"
#include "S7BenchPeer.h"
#include "SparkplugPayload.h"

namespace {

using Clock = std::chrono::steady_clock;
using VexlorCli::SparkplugPayload;

constexpr size_t CONTROLLERS = 1000;
constexpr size_t SMOKE_CONTROLLERS = 20;
constexpr size_t ADDRESSES_PER_PEER = 128;
constexpr size_t REGISTERS = 32;
constexpr size_t CHANGING_ONE_IN = 10;
constexpr uint16_t DB = 2;
constexpr uint16_t BROKER_PORT = 18831;
constexpr std::chrono::milliseconds INTERVAL(250);
constexpr std::chrono::milliseconds WINDOW(2000);
constexpr std::chrono::milliseconds SMOKE_WINDOW(750);
// A register holds the number of the round that changed it last, modulo this: small
// enough for every format, and the rounds' times it names are not reused for a minute.
constexpr uint32_t ROUNDS = 200;
constexpr size_t MAX_SAMPLES = size_t{1} << 20;
const std::string blockName = "b";
const std::string group = "bench";

size_t controllerCount() { return vexlor_bench::isSmokeRun() ? SMOKE_CONTROLLERS : CONTROLLERS; }

std::chrono::milliseconds window() { return vexlor_bench::isSmokeRun() ? SMOKE_WINDOW : WINDOW; }

std::string address(size_t k) {
    return "127.4." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
}

uint64_t steadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count());
}

// What the subscriber's process and this one share: when each round changed the
// memory, which rounds' latencies count, and what arrived.
struct Shared {
    std::atomic<uint64_t> changedNs[ROUNDS];
    std::atomic<uint64_t> countFromNs;  // latencies of changes from then ...
    std::atomic<uint64_t> countToNs;    // ... to then
    std::atomic<uint64_t> births;
    std::atomic<uint64_t> changes;  // metrics of the bridge's DDATA
    std::atomic<uint64_t> samples;
    uint32_t latencyUs[MAX_SAMPLES];
};

// The round a metric's value names, or ROUNDS for a value that names none (one read
// while its bytes were being written).
uint32_t roundOf(const SparkplugPayload::Value& value) {
    double number = -1;
    if (const auto* v = std::get_if<uint32_t>(&value)) number = *v;
    if (const auto* v = std::get_if<uint64_t>(&value)) number = static_cast<double>(*v);
    if (const auto* v = std::get_if<float>(&value)) number = *v;
    if (const auto* v = std::get_if<double>(&value)) number = *v;
    if (number < 0 || number >= ROUNDS || number != static_cast<uint32_t>(number)) return ROUNDS;
    return static_cast<uint32_t>(number);
}

void received(Shared& shared, const std::string& topic, const std::string& bytes) {
    if (topic.find("/DBIRTH/") != std::string::npos) {
        ++shared.births;
        return;
    }
    if (topic.find("/DDATA/") == std::string::npos) return;
    const uint64_t now = steadyNs();
    const auto payload = SparkplugPayload::decode(bytes);
    if (!payload) return;
    shared.changes += payload->metrics.size();
    for (const SparkplugPayload::Metric& metric : payload->metrics) {
        const uint32_t round = roundOf(metric.value);
        if (round == ROUNDS) continue;
        const uint64_t changed = shared.changedNs[round];
        if (changed < shared.countFromNs || changed > shared.countToNs || changed > now) continue;
        const uint64_t at = shared.samples++;
        if (at < MAX_SAMPLES) shared.latencyUs[at] = static_cast<uint32_t>((now - changed) / 1000);
    }
}

[[noreturn]] void runSubscriber(Shared& shared) {
    VexlorCli::MqttClient::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = BROKER_PORT;
    settings.clientId = "bridge-bench-subscriber";
    VexlorCli::MqttClient* self = nullptr;
    VexlorCli::MqttClient client(
        settings,
        [&self](bool connected) {
            if (connected) self->subscribe("spBv1.0/" + group + "/#", 0);
        },
        [&shared](const std::string& topic, const std::string& bytes) {
            received(shared, topic, bytes);
        });
    self = &client;
    client.start();
    for (;;) pause();
}

bool brokerListens() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(BROKER_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return open;
}

// CPU time of the calling thread and of the threads of this process not in `before`.
class ThreadCpu {
public:
    static std::set<pid_t> threads() {
        std::set<pid_t> tids;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') tids.insert(std::atoi(entry->d_name));
            closedir(dir);
        }
        return tids;
    }

    explicit ThreadCpu(const std::set<pid_t>& before) {
        for (const pid_t tid : threads())
            if (before.count(tid) == 0 && tid != gettid()) own_.push_back(tid);
    }

    double seconds() const {
        timespec self{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &self);
        double total = static_cast<double>(self.tv_sec) + static_cast<double>(self.tv_nsec) / 1e9;
        for (const pid_t tid : own_) {
            std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
            uint64_t ns = 0;
            if (in >> ns) total += static_cast<double>(ns) / 1e9;
        }
        return total;
    }

    const std::vector<pid_t>& own() const noexcept { return own_; }

private:
    std::vector<pid_t> own_;
};

// The floor's client: libmosquitto driven from the calling thread alone, each message
// written by its publish, no thread of its own.
class RawPublisher {
public:
    RawPublisher() {
        mosquitto_lib_init();
        mosq_ = mosquitto_new("bridge-bench-floor", true, this);
        if (mosq_ == nullptr) throw std::runtime_error("no MQTT client for the floor");
        mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            static_cast<RawPublisher*>(self)->connected_ = rc == 0;
        });
        if (mosquitto_connect(mosq_, "127.0.0.1", BROKER_PORT, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the floor's client cannot reach the broker");
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!connected_ && Clock::now() < end) {
            pollfd fd{mosquitto_socket(mosq_), POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) mosquitto_loop_read(mosq_, 1);
        }
        if (!connected_) throw std::runtime_error("the floor's client is not connected");
    }
    ~RawPublisher() {
        mosquitto_disconnect(mosq_);
        mosquitto_destroy(mosq_);
    }
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;

    bool publish(const std::string& topic, const std::string& payload) {
        return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 0, false) == MOSQ_ERR_SUCCESS;
    }
    // What the broker sent meanwhile (its answers to the keep-alive).
    void read() {
        pollfd fd{mosquitto_socket(mosq_), POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) mosquitto_loop_read(mosq_, 1);
        mosquitto_loop_misc(mosq_);
    }

private:
    mosquitto* mosq_ = nullptr;
    bool connected_ = false;
};

// The floor's data type of a register, as the bridge's births give it.
SparkplugPayload::DataType sparkplugType(Vexlor::FormatType format) {
    using T = SparkplugPayload::DataType;
    switch (format) {
        case Vexlor::uInt8:
            return T::UInt8;
        case Vexlor::uInt16:
            return T::UInt16;
        case Vexlor::Int16:
            return T::Int16;
        case Vexlor::uInt32:
            return T::UInt32;
        case Vexlor::Int32:
            return T::Int32;
        case Vexlor::Float32:
            return T::Float;
        case Vexlor::Float64:
            return T::Double;
        case Vexlor::uInt64:
            return T::UInt64;
        default:
            return T::Int64;
    }
}

SparkplugPayload::Value sparkplugValue(Vexlor::FormatType format, uint32_t value) {
    switch (format) {
        case Vexlor::Float32:
            return static_cast<float>(value);
        case Vexlor::Float64:
            return static_cast<double>(value);
        case Vexlor::uInt64:
        case Vexlor::Int64:
            return SparkplugPayload::int64Value(value);
        default:
            return SparkplugPayload::int32Value(value);
    }
}

// The value in the controller's memory: big-endian, `size` bytes.
void store(uint8_t* at, const Vexlor::Register& reg, uint32_t value) {
    uint64_t bits = value;
    if (reg.getFormat() == Vexlor::Float32) {
        const float f = static_cast<float>(value);
        uint32_t word = 0;
        std::memcpy(&word, &f, sizeof word);
        bits = word;
    } else if (reg.getFormat() == Vexlor::Float64) {
        const double d = value;
        std::memcpy(&bits, &d, sizeof bits);
    }
    const size_t size = reg.getSize();
    for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * (size - 1 - i)));
}

struct Rig {
    vexlor_bench::TempParamFile file{
        "bridge-bench",
        vexlor_bench::blockModeFile(true, {{blockName, DB, REGISTERS / 8 * 48, false}})};
    std::vector<std::unique_ptr<vexlor_bench::S7BenchPeer>> peers;
    std::vector<uint8_t*> images;
    Shared* shared = nullptr;
    pid_t broker = -1;
    pid_t subscriber = -1;
    std::vector<Vexlor::PLC*> controllers;
    std::vector<Vexlor::Register*> registers;
    std::vector<std::unique_ptr<VexlorCli::ControllerPoller>> pollers;
    std::atomic<bool> changing{false};
    std::atomic<uint32_t> round{0};
    std::thread changer;
    std::unique_ptr<VexlorCli::BridgeLoop> bridge;
    std::unique_ptr<ThreadCpu> bridgeCpu;
    std::unique_ptr<RawPublisher> floorClient;
    std::unique_ptr<ThreadCpu> floorCpu;
    std::vector<std::string> floorTopics;
    uint64_t floorSeq = 0;

    std::string startBroker() {
        const std::string conf =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bridge-bench-" +
            std::to_string(getpid()) + ".conf";
        std::ofstream(conf) << "listener " << BROKER_PORT << " 127.0.0.1\nallow_anonymous true\n"
                            << "max_queued_messages 0\nlog_dest none\n";
        broker = fork();
        if (broker == 0) {
            execl(VEXLOR_MOSQUITTO, "mosquitto", "-c", conf.c_str(), nullptr);
            _exit(127);
        }
        if (broker < 0) return "no broker";
        bool listening = false;
        for (int tries = 0; tries < 250 && !listening; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(broker, nullptr, WNOHANG) != 0) break;
            listening = brokerListens();
        }
        unlink(conf.c_str());
        return listening ? std::string() : "mosquitto does not listen";
    }

    std::string startPeers() {
        for (size_t first = 0; first < controllerCount(); first += ADDRESSES_PER_PEER) {
            std::vector<std::string> addresses;
            for (size_t k = first; k < std::min(controllerCount(), first + ADDRESSES_PER_PEER); ++k)
                addresses.push_back(address(k));
            peers.push_back(std::make_unique<vexlor_bench::S7BenchPeer>(
                addresses, vexlor_bench::S7PeerSettings{}));
            images.push_back(peers.back()->addDataBlock(DB, REGISTERS / 8 * 48));
            const std::string error = peers.back()->start();
            if (!error.empty()) return error;
        }
        return std::string();
    }

    void connectAll() {
        Vexlor::Cluster* cluster =
            Vexlor::Service::getInstance(0, nullptr)->getCluster("BridgeBench", "1");
        for (size_t k = 0; k < controllerCount(); ++k)
            controllers.push_back(cluster->getPLC(address(k), file.path()));
        for (Vexlor::PLC* plc : controllers) plc->connect(Vexlor::NO_SYNCHRO, true, false);
        const std::string closed = vexlor_bench::unopened(controllers);
        if (!closed.empty()) throw std::runtime_error(closed);
        registers = controllers[0]->getDevice("dev")->getRegisterCollection(blockName);
        if (registers.size() != REGISTERS)
            throw std::runtime_error(std::to_string(registers.size()) + " registers, not 32");
    }

    // Every interval, the round's tenth of the registers in every controller.
    void change() {
        auto due = Clock::now();
        while (changing) {
            due += INTERVAL;
            std::this_thread::sleep_until(due);
            const uint32_t r = ++round % ROUNDS;
            shared->changedNs[r] = steadyNs();
            for (uint8_t* image : images)
                for (size_t k = r % CHANGING_ONE_IN; k < registers.size(); k += CHANGING_ONE_IN)
                    store(image + registers[k]->getAddress(), *registers[k], r);
        }
    }

    void startBridge() {
        const std::set<pid_t> before = ThreadCpu::threads();
        VexlorCli::BridgeLoop::Settings settings;
        settings.broker.host = "127.0.0.1";
        settings.broker.port = BROKER_PORT;
        settings.broker.clientId = "bridge-bench-edge";
        settings.group = group;
        settings.node = "edge";
        for (const Vexlor::PLC* plc : controllers)
            settings.deviceIds.push_back(VexlorCli::SparkplugNode::deviceIdOf(plc->getName()));
        bridge = std::make_unique<VexlorCli::BridgeLoop>(settings, pollers);
        bridge->start();
        bridgeCpu = std::make_unique<ThreadCpu>(before);
        // Every device born before anything is measured.
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (shared->births < controllerCount() && Clock::now() < end) {
            std::this_thread::sleep_for(INTERVAL);
            bridge->tick();
        }
        if (shared->births < controllerCount())
            throw std::runtime_error(std::to_string(shared->births) + " of " +
                                     std::to_string(controllerCount()) + " devices born");
    }

    void startFloor() {
        const std::set<pid_t> before = ThreadCpu::threads();
        floorClient = std::make_unique<RawPublisher>();
        floorCpu = std::make_unique<ThreadCpu>(before);
        for (const Vexlor::PLC* plc : controllers)
            floorTopics.push_back("spBv1.0/floor/DDATA/edge/" + plc->getName());
    }

    std::string setUp() {
        vexlor_bench::raiseDescriptorLimit(4 * controllerCount() + 1024);
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return "no shared memory";
        shared = new (memory) Shared();
        try {
            std::string error = startBroker();
            if (!error.empty()) return error;
            // Before any thread of this process.
            subscriber = fork();
            if (subscriber == 0) runSubscriber(*shared);
            if (subscriber < 0) return "no subscriber";
            error = startPeers();
            if (!error.empty()) return error;
            connectAll();
            for (Vexlor::PLC* plc : controllers)
                pollers.push_back(std::make_unique<VexlorCli::ControllerPoller>(
                    *plc,
                    std::vector<VexlorCli::ControllerPoller::Target>{
                        {plc->getDevice("dev"), blockName}},
                    INTERVAL));
            changing = true;
            changer = std::thread([this] { change(); });
            startBridge();
            startFloor();
        } catch (const std::exception& e) {  // VexlorException too
            return e.what();
        }
        return std::string();
    }

    void tearDown() noexcept {
        changing = false;
        if (changer.joinable()) changer.join();
        if (bridge) bridge->stop();
        bridge.reset();
        floorClient.reset();
        pollers.clear();
        Vexlor::Service::deleteInstance();
        peers.clear();
        for (const pid_t child : {subscriber, broker})
            if (child > 0) {
                kill(child, SIGTERM);
                waitpid(child, nullptr, 0);
            }
        if (shared != nullptr) munmap(shared, sizeof(Shared));
        shared = nullptr;
    }

    // The bridge at work for a window: its CPU seconds per published change (0: none).
    double bridgeWindow() {
        const uint64_t start = steadyNs();
        const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(window()).count();
        shared->countFromNs = start;
        shared->countToNs = start + static_cast<uint64_t>(span) -
                            2 * static_cast<uint64_t>(std::chrono::nanoseconds(INTERVAL).count());
        const uint64_t changesBefore = shared->changes;
        const double cpuBefore = bridgeCpu->seconds();
        const auto end = Clock::now() + window();
        for (auto due = Clock::now() + INTERVAL; due <= end; due += INTERVAL) {
            std::this_thread::sleep_until(due);
            bridge->tick();
        }
        const double spent = bridgeCpu->seconds() - cpuBefore;
        const uint64_t changes = shared->changes - changesBefore;
        return changes == 0 ? 0 : spent / static_cast<double>(changes);
    }

    // The floor for a window of the same rounds: CPU seconds per published change.
    double floorWindow() {
        uint64_t changes = 0;
        const double cpuBefore = floorCpu->seconds();
        const auto end = Clock::now() + window();
        for (auto due = Clock::now() + INTERVAL; due <= end; due += INTERVAL) {
            std::this_thread::sleep_until(due);
            changes += floorRound(round % ROUNDS);
            floorClient->read();
        }
        const double spent = floorCpu->seconds() - cpuBefore;
        return changes == 0 ? 0 : spent / static_cast<double>(changes);
    }

    // One DDATA per controller with the metrics round `r` changed; the metrics published.
    uint64_t floorRound(uint32_t r) {
        const auto stamp =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        uint64_t published = 0;
        for (const std::string& topic : floorTopics) {
            SparkplugPayload payload;
            payload.timestamp = stamp;
            payload.seq = floorSeq++ % 256;
            for (size_t k = r % CHANGING_ONE_IN; k < registers.size(); k += CHANGING_ONE_IN) {
                SparkplugPayload::Metric metric;
                metric.alias = k;
                metric.timestamp = stamp;
                metric.datatype = sparkplugType(registers[k]->getFormat());
                metric.value = sparkplugValue(registers[k]->getFormat(), r);
                payload.metrics.push_back(std::move(metric));
            }
            if (floorClient->publish(topic, payload.encode())) published += payload.metrics.size();
        }
        return published;
    }

    // Median and 99th percentile of the latencies gathered, in milliseconds.
    std::pair<double, double> latencies() const {
        const size_t count = std::min<uint64_t>(shared->samples, MAX_SAMPLES);
        if (count == 0) return {0, 0};
        std::vector<uint32_t> sorted(shared->latencyUs, shared->latencyUs + count);
        std::sort(sorted.begin(), sorted.end());
        return {sorted[count / 2] / 1000.0, sorted[std::min(count - 1, count * 99 / 100)] / 1000.0};
    }
};

Rig* rig = nullptr;

void changeCase(benchmark::State& state) {
    rig->shared->samples = 0;
    if (!vexlor_bench::alternateFigures(
            state, [] { return rig->bridgeWindow(); }, [] { return rig->floorWindow(); },
            "no change was published"))
        return;
    const auto [median, p99] = rig->latencies();
    state.counters["latency_p50_ms"] = median;
    state.counters["latency_p99_ms"] = p99;
    state.counters["interval_ms"] = static_cast<double>(INTERVAL.count());
}

// One iteration is two windows of polling whatever the time it reports (serve_bench).
void registerAll() {
    benchmark::RegisterBenchmark("Library/Bridge1000/change", changeCase)
        ->UseManualTime()
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    return vexlor_bench::runWithRig("bridge_bench", argc, argv, rig, registerAll);
}
