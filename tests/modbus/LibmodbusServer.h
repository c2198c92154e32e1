#ifndef VEXLOR_TESTS_MODBUS_LIBMODBUSSERVER_H
#define VEXLOR_TESTS_MODBUS_LIBMODBUSSERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace vexlor_test {

// One request as the server received it.
struct ModbusRequest {
    uint16_t transactionId;
    uint8_t unit;
    uint8_t function;
    uint16_t address;
    uint16_t quantity;
};

// A real Modbus/TCP server (libmodbus) holding 65,536 holding registers, serving any
// number of clients at once on a thread of its own. It stops when destroyed, or by
// itself after `lifetimeSeconds`.
class LibmodbusServer {
public:
    LibmodbusServer();
    ~LibmodbusServer();
    LibmodbusServer(const LibmodbusServer&) = delete;
    LibmodbusServer& operator=(const LibmodbusServer&) = delete;

    // Listens on address:port (0: a free port); false when that fails. With sharedPort,
    // other servers may listen on the same port and the kernel spreads the connections.
    bool start(const std::string& address, int port = 502, int lifetimeSeconds = 100,
               bool sharedPort = false);
    void stop();
    int port() const noexcept { return port_; }

    uint16_t reg(int address) const;
    void setReg(int address, uint16_t value);
    // Every register gets registerPattern(address).
    void fillPattern();
    static uint16_t registerPattern(int address);

    std::vector<ModbusRequest> requests() const;
    void clearRequests();
    // Off for long runs (benchmarks), so that the log does not grow without end.
    void setRequestLog(bool on) { logRequests_ = on; }
    // Connections made to these local addresses (dotted) are closed at once, as a
    // controller that refuses its clients; set before start.
    void refuseAddresses(const std::vector<std::string>& addresses);

private:
    void serve(int lifetimeSeconds);
    void serveClient(int fd, std::vector<int>& clients);
    bool isRefused(int fd) const;

    _modbus* ctx_ = nullptr;
    _modbus_mapping_t* mapping_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;  // the registers and the request log
    std::vector<ModbusRequest> requests_;
    std::atomic<bool> logRequests_{true};
    std::vector<uint32_t> refused_;  // network order
};

}  // namespace vexlor_test

#endif
