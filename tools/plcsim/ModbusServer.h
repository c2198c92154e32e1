#ifndef VEXLOR_TOOLS_PLCSIM_MODBUSSERVER_H
#define VEXLOR_TOOLS_PLCSIM_MODBUSSERVER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "PlcServer.h"
#include "ReplyDelay.h"
#include "ServerLoop.h"

struct _modbus;  // libmodbus's context, kept out of this header

namespace VexlorSim {

// Serves holding registers on port 502 through libmodbus, to several clients at
// once (the library keeps a read and a write channel), from one thread (ServerLoop).
// Each client's requests are read as they come and answered in order, each the reply
// delay after its service began; up to the transactions in flight are served side by
// side, the others wait their turn, as a module with a queue does.
class ModbusServer : public PlcServer {
public:
    // Registers 0 up to registerCount, all zero at first.
    explicit ModbusServer(size_t registerCount);
    ~ModbusServer() override;
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    void start(const std::string& address, uint16_t port) override;
    void stop() noexcept override;
    bool isRunning() const noexcept override { return loop_.isRunning(); }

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
    class Client;
    struct ContextFree {
        void operator()(_modbus* context) const noexcept;
    };

    // Raises unless [first, first + count) of units of unitSize bytes is served.
    void checkRange(uint64_t first, uint64_t count, size_t unitSize) const;

    mutable std::mutex registersMutex_;
    std::vector<uint16_t> registers_;
    ReplyDelay delay_;
    std::atomic<int> inFlight_{1};
    // libmodbus's context, the loop's thread alone uses it once serving.
    std::unique_ptr<_modbus, ContextFree> context_;
    ServerLoop loop_;
};

}  // namespace VexlorSim

#endif
