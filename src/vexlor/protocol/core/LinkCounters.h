#ifndef VEXLOR_PROTOCOL_CORE_LINKCOUNTERS_H
#define VEXLOR_PROTOCOL_CORE_LINKCOUNTERS_H

#include <vexlor/protocol/core/LinkStats.h>

#include <mutex>

namespace Vexlor {

// The counters of one controller's link, shared by the transports of its channels (the
// S7 read and write clients, the Modbus read and write channels) and read by the
// controller's owner from any thread.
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
    mutable std::mutex mutex_;
    LinkStats stats_;
};

}  // namespace Vexlor

#endif
