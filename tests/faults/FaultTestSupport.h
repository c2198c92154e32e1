// What every fault case checks: the transfer's result and how long it took, that the
// process did not spin meanwhile, and that the registers kept their last good values
// and time stamps.
#ifndef VEXLOR_TESTS_FAULTS_FAULTTESTSUPPORT_H
#define VEXLOR_TESTS_FAULTS_FAULTTESTSUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ConnectionTestSupport.h"

namespace vexlor_test {

// Both fault files: block Acq of two devices with registers at both ends of each copy.
inline constexpr const char* FAULT_DEVICES[] = {"dev1", "dev2"};
inline constexpr const char* FAULT_REGISTERS[] = {"first", "last"};
inline constexpr size_t FAULT_BLOCK_BYTES = 1200;  // the transfer buffer of Acq
// Where block Acq lies in the simulators' memory.
inline constexpr uint64_t FAULT_S7_ACQ_AREA = 10;
inline constexpr uint64_t FAULT_MB_ACQ_AREA = 1000;

inline constexpr int32_t TRANSFER_FAILED = Vexlor::UNEXPECTED_ERROR;

// The value of a uint32 register whose four bytes are all `byte`, in any encoding.
inline uint32_t filledValue(uint8_t byte) { return byte * 0x01010101u; }

struct RegisterState {
    uint32_t value;
    timeval stamp;
    bool operator==(const RegisterState& other) const {
        return value == other.value && stamp.tv_sec == other.stamp.tv_sec &&
               stamp.tv_usec == other.stamp.tv_usec;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RegisterState& state) {
    return out << state.value << " at " << state.stamp.tv_sec << "." << state.stamp.tv_usec;
}

inline bool before(const timeval& a, const timeval& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// The received values of `block` on every device, with their time stamps.
inline std::vector<RegisterState> registersOf(Vexlor::PLC* plc, const std::string& block = "Acq") {
    std::vector<RegisterState> states;
    for (const char* device : FAULT_DEVICES) {
        for (Vexlor::Register* reg : plc->getDevice(device)->getRegisterCollection(block))
            states.push_back({reg->getValUInt32(), reg->getTimeStamp()});
    }
    return states;
}

// A receive that brought `byte` everywhere, stamped after `since`.
inline void expectReceived(const std::vector<RegisterState>& states, uint8_t byte,
                           const std::vector<RegisterState>& since) {
    ASSERT_EQ(states.size(), since.size());
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE("register " + std::to_string(i));
        EXPECT_EQ(states[i].value, filledValue(byte));
        EXPECT_TRUE(before(since[i].stamp, states[i].stamp)) << states[i] << " after " << since[i];
    }
}

// The message of the COMM_NOT_CONNECTED_YET that connecting now raises on a link that
// does not open; empty (and a failure) when it opened or raised something else.
inline std::string notOpenedMessage(Vexlor::PLC* plc) {
    try {
        plc->connect(Vexlor::NO_SYNCHRO, true, false);
    } catch (const Vexlor::VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), Vexlor::COMM_NOT_CONNECTED_YET) << ex.getMessage();
        return ex.getMessage();
    }
    ADD_FAILURE() << "the link opened";
    return std::string();
}

// Wall time and the CPU time of the whole process (library, peers, worker threads)
// since construction.
class WaitMeter {
public:
    WaitMeter() : cpuStart_(cpuSeconds()) {}

    double seconds() const { return watch_.seconds(); }
    double cpu() const { return cpuSeconds() - cpuStart_; }

    // The wait ended within `limit` seconds and nothing spun meanwhile: a loop that
    // polls without sleeping would burn about as much CPU as the wait lasted.
    void expectBoundedIdleWait(double limit) const {
        const double wall = seconds();
        EXPECT_LE(wall, limit);
        EXPECT_LE(cpu(), 0.25 * wall + 0.05) << "CPU seconds during a wait of " << wall << " s";
    }

private:
    static double cpuSeconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    Stopwatch watch_;
    double cpuStart_;
};

}  // namespace vexlor_test

#endif
