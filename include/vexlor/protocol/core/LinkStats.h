#ifndef VEXLOR_PROTOCOL_CORE_LINKSTATS_H
#define VEXLOR_PROTOCOL_CORE_LINKSTATS_H

#include <array>
#include <cstdint>

namespace Vexlor {

/// What a controller's link measured since it was made (PLC::getLinkStats): the
/// requests it sent (S7 jobs and the opening's, Modbus requests and the opening's probe)
/// and the round trip of each answered one, from its sending to the first bytes of its
/// reply; with several S7 jobs in flight, of the first of them. A value, copied out under
/// the link's lock.
struct LinkStats {
    /// Upper bounds of the round-trip histogram's buckets in seconds; one more bucket
    /// takes the rest.
    static constexpr std::array<double, 12> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                   0.05,   0.1,   0.25,   0.5,   1.0,  2.5};
    uint64_t requests = 0;
    uint64_t roundTrips = 0;
    double lastRoundTrip = 0;                           // seconds; 0 before the first reply
    double roundTripSeconds = 0;                        // the sum
    std::array<uint64_t, bounds.size() + 1> buckets{};  // per bucket, not cumulative
    /// Modbus replies that came after their request's time-out or failed transfer, known
    /// by their transaction ids and dropped.
    uint64_t lateReplies = 0;
    /// Modbus servers' fall-backs from several transactions in flight to one.
    uint64_t fallBacks = 0;
};

}  // namespace Vexlor

#endif
