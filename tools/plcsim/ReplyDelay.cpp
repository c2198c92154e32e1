/*
 * Holds a pause that can be cut short: wait() sleeps until the delay has passed or interrupted_
 * turns true, and one mutex guards both fields.
 */
#include "ReplyDelay.h"

namespace VexlorSim {

void ReplyDelay::set(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : delay;
}

std::chrono::milliseconds ReplyDelay::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delay_;
}

void ReplyDelay::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (interrupted_ || delay_ == std::chrono::milliseconds::zero()) return;
    // The predicate sends a spurious wake-up back to sleep for the rest of the delay.
    wakeUp_.wait_for(lock, delay_, [this] { return interrupted_; });
}

void ReplyDelay::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    wakeUp_.notify_all();
}

void ReplyDelay::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
}

}  // namespace VexlorSim
