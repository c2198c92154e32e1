#ifndef VEXLOR_TOOLS_VEXLOR_SERVESNAPSHOT_H
#define VEXLOR_TOOLS_VEXLOR_SERVESNAPSHOT_H

#include <sys/time.h>
#include <vexlor/vexlor.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "RegisterValues.h"

namespace VexlorCli {

// What the poller of one controller publishes after each poll: copied out of the
// registers in the poller's thread, then only read, so that the HTTP side never
// touches a register while a transfer runs.
struct RegisterSample {
    std::string name;
    std::string format;
    RegisterValues values;
    timeval stamp;  // of the last receive; zero before the first
    // What the file says of it, for those who describe it (the bridge's births).
    std::string access;         // "read-only", "read-write"
    std::string synchro;        // "NoSynchro", "Master", "Slave"
    uint32_t stringLength = 0;  // strings only

    double epoch() const noexcept {
        return static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_usec) / 1e6;
    }
};

struct BlockSample {
    // A register's key: the bits of a scalar number, so that a reader finds an unchanged
    // value by one word in a row of them; noKey for any other value (and for a scalar
    // whose bits are those), to be compared in full.
    static constexpr uint64_t noKey = ~uint64_t{0};
    static uint64_t keyOf(const RegisterValues& values) noexcept {
        if (!values.isScalar() || values.elements().size() != 1) return noKey;
        const RegisterValues::Element& element = values.elements().front();
        if (const auto* i = std::get_if<int64_t>(&element)) return static_cast<uint64_t>(*i);
        if (const auto* u = std::get_if<uint64_t>(&element)) return *u;
        if (const auto* d = std::get_if<double>(&element)) {
            uint64_t bits = 0;
            std::memcpy(&bits, d, sizeof bits);
            return bits;
        }
        return noKey;
    }

    std::string device;
    std::string block;
    int32_t result = 0;  // of the last receive: 0 or the failure's code
    std::string reason;  // why it failed
    std::vector<RegisterSample> registers;
    std::vector<uint64_t> keys;  // per register, in their order
};

// Connecting until the first poll ends; then whether the link is open.
enum class LinkState { Connecting, Up, Lost };

// Receive counts since the start and a histogram of their durations.
struct TransferCounts {
    // Upper bounds of the histogram's buckets in seconds, those of the library's round
    // trips; one more bucket takes the rest.
    static constexpr const auto& bounds = Vexlor::LinkStats::bounds;
    uint64_t transfers = 0;
    std::map<int32_t, uint64_t> errorsByCode;
    std::array<uint64_t, bounds.size() + 1> buckets{};  // per bucket, not cumulative
    double seconds = 0;                                 // sum of the durations

    void record(int32_t result, double duration) {
        ++transfers;
        if (result != 0) ++errorsByCode[result];
        size_t bucket = 0;
        while (bucket < bounds.size() && duration > bounds[bucket]) ++bucket;
        ++buckets[bucket];
        seconds += duration;
    }
};

struct ControllerSnapshot {
    std::string name;
    std::string address;
    LinkState link = LinkState::Connecting;
    std::string reason;  // why the link is lost or a receive failed
    uint64_t polls = 0;
    double updated = 0;  // when the last poll ended, seconds since the epoch
    TransferCounts counts;
    Vexlor::LinkStats linkStats;  // the library's measures of the link, at the poll's end
    std::vector<BlockSample> blocks;
};

// The recent values of one numeric scalar register, for the page's plots.
struct Series {
    std::string device;
    std::string block;
    std::string name;
    std::deque<std::pair<double, double>> points;  // (epoch, value), oldest first
    // A Float32 register: its values are written as the single floats they are.
    bool single = false;
};

}  // namespace VexlorCli

#endif
