#ifndef VEXLOR_TESTS_MODBUS_HOSTILESERVER_H
#define VEXLOR_TESTS_MODBUS_HOSTILESERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexlor_test {

struct HostileRequest {
    uint16_t transactionId;
    uint8_t unit;
    uint8_t function;
    uint16_t address;
    uint16_t quantity;
};

// What the server does with one request on connection fd; returns whether the connection
// stays open.
using Behaviour = std::function<bool(int fd, const HostileRequest& request)>;

// A Modbus/TCP server of our own that answers requests the way a real server never would,
// one armed request at a time; every other request gets a sane reply (registers of
// registerPattern for reads, the echo for writes). One thread per connection; it stops
// when destroyed, or by itself after 100 s.
class HostileServer {
public:
    HostileServer() = default;
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool start(const std::string& address, int port = 502);
    void stop();

    // The next request gets `behaviour`.
    void arm(Behaviour behaviour);
    int connections() const noexcept { return connections_; }
    int closedConnections() const noexcept { return closed_; }

    static uint16_t registerPattern(int address);
    static std::vector<uint8_t> saneReply(const HostileRequest& request);
    static bool sendAll(int fd, const std::vector<uint8_t>& bytes);
    // Waits up to ms for the peer to close; true when it did.
    static bool waitForClose(int fd, int ms);

private:
    void acceptLoop();
    void serveConnection(int fd);
    Behaviour takeBehaviour();

    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::thread acceptThread_;
    std::mutex mutex_;  // the armed behaviour, the threads and the open connections
    Behaviour armed_;
    std::vector<std::thread> threads_;
    std::set<int> open_;
};

}  // namespace vexlor_test

#endif
