#ifndef VEXLOR_TOOLS_PLCSIM_MODBUSSERVER_H
#define VEXLOR_TOOLS_PLCSIM_MODBUSSERVER_H

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FileDescriptor.h"
#include "PlcServer.h"
#include "ReplyDelay.h"

struct _modbus;  // libmodbus's context, kept out of this header

namespace VexlorSim {

// Serves holding registers on port 502 through libmodbus, to several clients at
// once (the library keeps a read and a write channel), from one thread that
// polls the listening socket, the clients and a wake-up pipe. Each client's requests
// are read as they come and answered in order, each the reply delay after its service
// began; up to the transactions in flight are served side by side, the others wait
// their turn, as a module with a queue does.
class ModbusServer : public PlcServer {
public:
    // Registers 0 up to registerCount, all zero at first.
    explicit ModbusServer(size_t registerCount);
    ~ModbusServer() override;
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    void start(const std::string& address, uint16_t port) override;
    void stop() noexcept override;
    bool isRunning() const noexcept override { return running_; }

    // Byte address area + offset in the host-order image of the registers, as the
    // library's transfer buffer holds them.
    std::vector<uint8_t> read(uint64_t area, uint64_t offset, size_t length) const override;
    void write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) override;

    std::vector<uint16_t> readRegisters(size_t first, size_t count) const;
    void writeRegisters(size_t first, const std::vector<uint16_t>& words);

    void setReplyDelay(std::chrono::milliseconds delay) override { delay_.set(delay); }
    void setPduSize(uint16_t bytes) override;
    void setInFlight(int count) override;

private:
    using Clock = std::chrono::steady_clock;

    struct ContextFree {
        void operator()(_modbus* context) const noexcept;
    };
    // A request read and not answered yet; due once its service began.
    struct Request {
        uint8_t bytes[260];  // a Modbus/TCP frame at most
        int length = 0;
        Clock::time_point due{};
    };
    struct Client {
        FileDescriptor socket;
        std::deque<Request> requests;
    };

    void run() noexcept;
    bool acceptClient(std::vector<Client>& clients) const;
    // Reads one request of a client; false when the client is gone or broke the protocol.
    bool receive(Client& client);
    // Answers the client's requests that are due; false when it is gone.
    bool answerDue(Client& client);
    void startService(Client& client, Clock::time_point now) const;
    // When the next answer is due, if any is in service.
    static bool nextDue(const std::vector<Client>& clients, Clock::time_point& due);
    // Raises unless [first, first + count) of units of unitSize bytes is served.
    void checkRange(uint64_t first, uint64_t count, size_t unitSize) const;

    mutable std::mutex registersMutex_;
    std::vector<uint16_t> registers_;
    ReplyDelay delay_;
    std::atomic<int> inFlight_{1};
    std::unique_ptr<_modbus, ContextFree> context_;
    FileDescriptor listener_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace VexlorSim

#endif
