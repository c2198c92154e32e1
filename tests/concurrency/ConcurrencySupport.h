// Shared pieces of the concurrency suites: controllers of the transfer layouts (three
// devices, blocks Acq, Setting and Param) against their real peers, values that tell
// controllers and devices apart, and threads started together.
#ifndef VEXLOR_TESTS_CONCURRENCY_CONCURRENCYSUPPORT_H
#define VEXLOR_TESTS_CONCURRENCY_CONCURRENCYSUPPORT_H

#include <ModbusTestSupport.h>
#include <gtest/gtest.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestPeers.h"
#include "SuiteSupport.h"
#include "TransferLayouts.h"

namespace vexlor_test {

// A test controller of tests/hosts: its name, its address, its place in the values.
struct Host {
    const char* name;
    const char* address;
    int index;
};

inline constexpr Host s7Hosts[3] = {
    {"plc-s7-1", "127.0.0.11", 0}, {"plc-s7-2", "127.0.0.12", 1}, {"plc-s7-3", "127.0.0.13", 2}};
inline constexpr Host modbusHosts[3] = {
    {"plc-mb-1", "127.0.0.20", 3}, {"plc-mb-2", "127.0.0.21", 4}, {"plc-mb-3", "127.0.0.22", 5}};

inline const Host& hostOf(const Layout& layout, int i) {
    return layout.s7 ? s7Hosts[i] : modbusHosts[i];
}

inline bool started(const Peer& peer) {
    if (const auto* s7 = dynamic_cast<const S7Peer*>(&peer)) return s7->started;
    return dynamic_cast<const ModbusPeer&>(peer).started;
}

// The layout's peer at the host's address, or none where it could not start.
inline std::unique_ptr<Peer> startedPeer(const Layout& layout, const Host& host) {
    std::unique_ptr<Peer> peer = layout.makePeer(host.address);
    if (!started(*peer)) return nullptr;
    return peer;
}

// Values that differ for every controller, device and register.
inline uint16_t acqWord(int host, int d, int field) {
    return static_cast<uint16_t>(0x1000 * (host + 1) + 0x100 * d + field);
}
inline uint16_t settingWord(int host, int d) {
    return static_cast<uint16_t>(0x700 + 16 * host + d);
}

// The Acq registers a, c[0..2] and tail of every device, at the controller.
inline void fillAcq(Peer& peer, const Layout& layout, int host) {
    for (int d = 0; d < 3; ++d) {
        const auto put = [&](uint64_t byte, uint16_t value) {
            layout.setWord(peer, layout.acq, acqSize, d, byte, value);
        };
        put(0, acqWord(host, d, 0));
        for (int i = 0; i < 3; ++i) put(4 + 2 * i, acqWord(host, d, 1 + i));
        put(34, acqWord(host, d, 9));
    }
}

// Whether every Acq register of the controller holds `host`'s values; with
// `zeroAllowed`, a device still at its initial zeros counts as well.
inline bool acqHolds(const Vexlor::PLC& plc, int host, bool zeroAllowed = false) {
    for (int d = 0; d < 3; ++d) {
        Vexlor::Device& device = *plc.getDevice(deviceNames[d]);
        uint16_t values[5] = {device.getRegister("a")->getValUInt16(), 0, 0, 0,
                              device.getRegister("tail")->getValUInt16()};
        device.getRegister("c")->getValUInt16Array(values + 1, 3);
        const uint16_t expected[5] = {acqWord(host, d, 0), acqWord(host, d, 1), acqWord(host, d, 2),
                                      acqWord(host, d, 3), acqWord(host, d, 9)};
        bool zero = true;
        bool same = true;
        for (int i = 0; i < 5; ++i) {
            zero = zero && values[i] == 0;
            same = same && values[i] == expected[i];
        }
        if (!same && !(zeroAllowed && zero)) return false;
    }
    return true;
}

// The Setting register `mode` of every device, set at the client.
inline void setSetting(Vexlor::PLC& plc, int host) {
    for (int d = 0; d < 3; ++d)
        plc.getDevice(deviceNames[d])->getRegister("mode")->setValUInt16(settingWord(host, d));
}

inline bool settingArrived(const Peer& peer, const Layout& layout, int host) {
    for (int d = 0; d < 3; ++d)
        if (layout.word(peer, layout.setting, settingSize, d, 0) != settingWord(host, d))
            return false;
    return true;
}

// Runs each body in a thread of its own, all released at once, and joins them.
inline void runTogether(const std::vector<std::function<void()>>& bodies) {
    std::mutex mutex;
    std::condition_variable go;
    bool released = false;
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
        threads.emplace_back([&, body] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return released; });
            }
            body();
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
}

// A fresh service for every test, in the namespace of tests/netns-run.
class ConcurrencyTest : public ControllerFixture {
protected:
    ConcurrencyTest() : ControllerFixture({"BlkClass", "BlkDesign", "1.0"}) {}

    void SetUp() override {
        VEXLOR_REQUIRE_TEST_NAMESPACE();
        ControllerFixture::SetUp();
    }
};

}  // namespace vexlor_test

// The names the concurrency suites use unqualified.
namespace concurrency_test {

using namespace Vexlor;
using vexlor_test::acqHolds;
using vexlor_test::dataFile;
using vexlor_test::Host;
using vexlor_test::hostOf;
using vexlor_test::Layout;
using vexlor_test::runTogether;
using vexlor_test::startedPeer;

inline const Layout& s7Layout = vexlor_test::layouts[0];      // S7, block mode
inline const Layout& modbusLayout = vexlor_test::layouts[2];  // Modbus, block mode

}  // namespace concurrency_test

#endif
