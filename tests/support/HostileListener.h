#ifndef VEXLOR_TESTS_SUPPORT_HOSTILELISTENER_H
#define VEXLOR_TESTS_SUPPORT_HOSTILELISTENER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexlor_test {

// The listening side of the tests' hostile servers: it binds, accepts on a thread of its
// own and serves every connection on one more thread until stopped, or by itself after
// 100 s. A connection's descriptor is closed once its serving function returns; stop()
// shuts the open ones down, so that serving functions waiting on their peer return.
class HostileListener {
public:
    using Serve = std::function<void(int fd)>;

    // sliceMs: how often the waits look whether the listener stops.
    explicit HostileListener(int sliceMs) : sliceMs_(sliceMs) {}
    ~HostileListener();
    HostileListener(const HostileListener&) = delete;
    HostileListener& operator=(const HostileListener&) = delete;

    bool start(const std::string& address, int port, Serve serve);
    void stop();

    bool isStopping() const noexcept { return stopping_; }
    int connections() const noexcept { return connections_; }
    int closedConnections() const noexcept { return closed_; }
    // Exactly size bytes from fd: false when the peer closed first, the listener stops
    // or its lifetime ends.
    bool readExactly(int fd, uint8_t* data, size_t size) const;

private:
    void acceptLoop();
    void serveAndClose(int fd);

    const int sliceMs_;
    int listenFd_ = -1;
    Serve serve_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::thread acceptThread_;
    std::mutex mutex_;  // the threads and the open connections
    std::vector<std::thread> threads_;
    std::set<int> open_;
};

}  // namespace vexlor_test

#endif
