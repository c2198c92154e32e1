#include <vexlor/protocol/core/LinkCounters.h>

namespace Vexlor {

void LinkCounters::requestsSent(int count) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    stats_.requests += static_cast<uint64_t>(count);
}

void LinkCounters::lateReply() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.lateReplies;
}

void LinkCounters::fellBack() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.fallBacks;
}

void LinkCounters::roundTrip(double seconds) noexcept {
    size_t bucket = 0;
    while (bucket < LinkStats::bounds.size() && seconds > LinkStats::bounds[bucket]) ++bucket;
    const std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.roundTrips;
    stats_.lastRoundTrip = seconds;
    stats_.roundTripSeconds += seconds;
    ++stats_.buckets[bucket];
}

LinkStats LinkCounters::snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

}  // namespace Vexlor
