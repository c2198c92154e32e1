/*
 * Keeps an entry for each reported connection, and a watcher thread shuts down the socket of one
 * that has awaited headers past its deadline. The event methods and the watcher share the entries
 * under one mutex.
 */
#include "HeaderDeadline.h"

#include <sys/socket.h>

namespace VexlorCli {

// watcher_ is the last member, so the mutex, the map and the flag exist before its thread starts.
HeaderDeadline::HeaderDeadline(std::chrono::milliseconds allowed)
    : allowed_(allowed), watcher_([this] { watch(); }) {}

HeaderDeadline::~HeaderDeadline() {
    {
        // Setting the flag under the lock keeps the wake-up from falling between the watcher's
        // test and its wait.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void HeaderDeadline::opened(const void* connection, int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_[connection] = {fd, Clock::now() + allowed_, true};
}

void HeaderDeadline::headersArrived(const void* connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(connection);
    if (found != entries_.end()) found->second.awaiting = false;
}

void HeaderDeadline::requestDone(const void* connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(connection);
    if (found == entries_.end()) return;
    found->second.deadline = Clock::now() + allowed_;
    found->second.awaiting = true;
}

void HeaderDeadline::closed(const void* connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(connection);
}

// A shutdown, not a close: the descriptor stays the server's, which sees the end of
// the stream and closes it; under the lock, so that it is never another connection's.
void HeaderDeadline::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // The lock is released while waiting, which lets the event methods in.
        wake_.wait_for(lock, std::chrono::milliseconds(500));
        const Clock::time_point now = Clock::now();
        for (auto& entry : entries_) {
            if (!entry.second.awaiting || now < entry.second.deadline) continue;
            shutdown(entry.second.fd, SHUT_RDWR);
            // Keeps later rounds from shutting down the same socket again.
            entry.second.awaiting = false;
        }
    }
}

}  // namespace VexlorCli
