#ifndef VEXLOR_TESTS_MODBUS_HOSTILESERVER_H
#define VEXLOR_TESTS_MODBUS_HOSTILESERVER_H

#include <HostileListener.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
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
    int connections() const noexcept { return listener_.connections(); }
    int closedConnections() const noexcept { return listener_.closedConnections(); }

    static uint16_t registerPattern(int address);
    static std::vector<uint8_t> saneReply(const HostileRequest& request);
    static bool sendAll(int fd, const std::vector<uint8_t>& bytes);
    // Waits up to ms for the peer to close; true when it did.
    static bool waitForClose(int fd, int ms);

private:
    void serveConnection(int fd);
    Behaviour takeBehaviour();

    HostileListener listener_{20};
    std::mutex mutex_;  // the armed behaviour
    Behaviour armed_;
};

}  // namespace vexlor_test

#endif
