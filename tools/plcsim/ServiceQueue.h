#ifndef VEXLOR_TOOLS_PLCSIM_SERVICEQUEUE_H
#define VEXLOR_TOOLS_PLCSIM_SERVICEQUEUE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace VexlorSim {

// The requests of one client a server has read and not answered yet, in order: the
// first of them, up to the requests in flight it serves, are in service side by side,
// each due the reply delay after its service began; the others wait their turn, as in
// a controller's queue. Answers leave in order.
class ServiceQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        std::vector<uint8_t> bytes;
        bool delayed = true;      // false: answered as soon as its turn comes
        Clock::time_point due{};  // set once its service began
    };

    // A request read at `now`, served at once when fewer than `inFlight` are in service.
    void push(std::vector<uint8_t> bytes, bool delayed, Clock::time_point now, size_t inFlight,
              std::chrono::milliseconds delay);
    // The first request when its answer is due at `now`; null otherwise.
    const Request* due(Clock::time_point now) const noexcept;
    // Takes the first request away; the next one's service begins.
    void pop(Clock::time_point now, size_t inFlight, std::chrono::milliseconds delay);
    // When the first request's answer is due, if one is in service.
    bool nextDue(Clock::time_point& when) const noexcept;
    size_t size() const noexcept { return requests_.size(); }

private:
    void startService(Clock::time_point now, size_t inFlight, std::chrono::milliseconds delay);

    std::deque<Request> requests_;
};

}  // namespace VexlorSim

#endif
