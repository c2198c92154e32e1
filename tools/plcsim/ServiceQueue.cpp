/*
 * Decides when each queued request of a client falls due. push and pop both end in startService,
 * which gives a due time to the requests that have moved into the first inFlight places; a default
 * time point marks one still waiting. With 2 in flight and a delay of 100 ms, three requests
 * pushed at 0 fall due at 100, 100 and, if the first is popped at 100, 200.
 */
#include "ServiceQueue.h"

#include <algorithm>
#include <utility>

namespace VexlorSim {

void ServiceQueue::push(std::vector<uint8_t> bytes, bool delayed, Clock::time_point now,
                        size_t inFlight, std::chrono::milliseconds delay) {
    requests_.push_back({std::move(bytes), delayed, {}});
    startService(now, inFlight, delay);
}

const ServiceQueue::Request* ServiceQueue::due(Clock::time_point now) const noexcept {
    if (requests_.empty()) return nullptr;
    const Request& first = requests_.front();
    return first.due != Clock::time_point{} && first.due <= now ? &first : nullptr;
}

void ServiceQueue::pop(Clock::time_point now, size_t inFlight, std::chrono::milliseconds delay) {
    // The queue must not be empty, and a pointer from due() is invalid afterwards.
    requests_.pop_front();
    startService(now, inFlight, delay);
}

bool ServiceQueue::nextDue(Clock::time_point& when) const noexcept {
    if (requests_.empty() || requests_.front().due == Clock::time_point{}) return false;
    when = requests_.front().due;
    return true;
}

void ServiceQueue::startService(Clock::time_point now, size_t inFlight,
                                std::chrono::milliseconds delay) {
    // At least one is served, so an inFlight of 0 cannot stall the queue.
    const size_t serving = std::min(requests_.size(), std::max<size_t>(1, inFlight));
    for (size_t k = 0; k < serving; ++k) {
        Request& request = requests_[k];
        // A due time once set stays, so later pushes do not postpone it.
        if (request.due == Clock::time_point{})
            request.due = now + (request.delayed ? delay : std::chrono::milliseconds(0));
    }
}

}  // namespace VexlorSim
