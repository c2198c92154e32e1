/*
 * Adds up a link's events in atomic counters and copies them out as plain numbers. roundTrip keeps
 * times as whole nanoseconds, so that the sum is an integer fetch_add, and snapshot turns them
 * back into seconds. Relaxed order loses no count, but sets no order between different counters.
 */
#include <vexlor/protocol/core/LinkCounters.h>

#include <algorithm>
#include <cmath>

namespace Vexlor {

void LinkCounters::requestsSent(int count) noexcept {
    requests_.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void LinkCounters::lateReply() noexcept { lateReplies_.fetch_add(1, std::memory_order_relaxed); }

void LinkCounters::fellBack() noexcept { fallBacks_.fetch_add(1, std::memory_order_relaxed); }

void LinkCounters::roundTrip(double seconds) noexcept {
    // A time equal to a bound falls into that bound's bucket; one beyond the last bound falls into
    // the extra bucket at the end.
    size_t bucket = 0;
    while (bucket < LinkStats::bounds.size() && seconds > LinkStats::bounds[bucket]) ++bucket;
    // A negative time counts as 0, as the unsigned type cannot hold it; 0.0025 s becomes
    // 2,500,000.
    const auto nanoseconds = static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * 1e9));
    lastNanoseconds_.store(nanoseconds, std::memory_order_relaxed);
    sumNanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
}

LinkStats LinkCounters::snapshot() const {
    LinkStats stats;
    stats.requests = requests_.load(std::memory_order_relaxed);
    stats.lateReplies = lateReplies_.load(std::memory_order_relaxed);
    stats.fallBacks = fallBacks_.load(std::memory_order_relaxed);
    stats.lastRoundTrip =
        static_cast<double>(lastNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    stats.roundTripSeconds =
        static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    for (size_t k = 0; k < buckets_.size(); ++k) {
        stats.buckets[k] = buckets_[k].load(std::memory_order_relaxed);
        stats.roundTrips += stats.buckets[k];
    }
    return stats;
}

}  // namespace Vexlor
