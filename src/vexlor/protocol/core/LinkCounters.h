#ifndef VEXLOR_PROTOCOL_CORE_LINKCOUNTERS_H
#define VEXLOR_PROTOCOL_CORE_LINKCOUNTERS_H

#include <vexlor/protocol/core/LinkStats.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace Vexlor {

// The counters of one controller's link, shared by the transports of its channels (the
// S7 read and write clients, the Modbus read and write channels) and read by the
// controller's owner from any thread. Counted without a lock, as every exchange counts:
// a snapshot taken meanwhile may miss the exchange in flight, its round trips are the
// sum of its buckets all the same.
class LinkCounters {
public:
    void requestSent() noexcept { requestsSent(1); }
    void requestsSent(int count) noexcept;
    // A Modbus reply that came after its request's time-out or failed transfer, dropped.
    void lateReply() noexcept;
    // A Modbus server that took fewer transactions in flight than it was given.
    void fellBack() noexcept;
    void roundTrip(double seconds) noexcept;
    LinkStats snapshot() const;

private:
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> lateReplies_{0};
    std::atomic<uint64_t> fallBacks_{0};
    std::atomic<uint64_t> lastNanoseconds_{0};
    std::atomic<uint64_t> sumNanoseconds_{0};
    std::array<std::atomic<uint64_t>, LinkStats::bounds.size() + 1> buckets_{};
};

}  // namespace Vexlor

#endif
