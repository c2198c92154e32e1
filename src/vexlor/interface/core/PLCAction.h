#ifndef VEXLOR_INTERFACE_CORE_PLCACTION_H
#define VEXLOR_INTERFACE_CORE_PLCACTION_H

#include <sys/time.h>
#include <vexlor/interface/core/Action.h>
#include <vexlor/interface/utility/Mutex.h>

#include <cstdint>
#include <memory>

namespace Vexlor {

class Connection;
class Context;
class Device;
class PLC;
class PLCBlock;
class VexlorException;

// A transfer of one block between the client and the controller. The buffer mutex
// keeps the buffer of one transfer from mixing with another's, whichever thread
// runs it (a client, the worker, a re-opening connection).
class PLCAction : public Action {
public:
    explicit PLCAction(Block* block);
    ~PLCAction() override;
    PLCAction(const PLCAction&) = delete;
    PLCAction& operator=(const PLCAction&) = delete;

protected:
    // What one call of readData/writeData moves: (area, offset, length) at the
    // controller, `position` in the block buffer.
    struct Transfer {
        uint64_t area;
        uint64_t offset;
        uint64_t length;
        uint8_t* position;
    };

    void bufferLock() noexcept { bufferMux_->lock(); }
    void bufferUnlock() noexcept { bufferMux_->unlock(); }
    Mutex& bufferMutex() noexcept { return *bufferMux_; }

    PLCBlock& block() const noexcept;
    PLC& plc() const noexcept;
    Connection& connection() const;

    // The rows of the transfer-parameter table.
    Transfer blockModeOneDevice(const Device& device) const;
    Transfer blockModeAllDevices() const noexcept;
    Transfer deviceModeOneDevice(const Device& device) const noexcept;
    Transfer deviceModeOfDevice(const Device& device) const noexcept;
    // Start of a device's copy in a block-mode buffer.
    uint8_t* blockModeCopy(const Device& device) const;

    // All-device transfers move every device's full copy: a window is refused.
    void refuseCustomWindow() const;

    // Logs a caught failure and gives the result the action returns.
    static int32_t failed(const VexlorException& ex, const char* actionText);
    int32_t failedForBlock(const VexlorException& ex, const char* actionText) const;

    static timeval now() noexcept;
    void logSendDone(const Connection& conn) const;
    void logRecvDone() const;

private:
    std::unique_ptr<Mutex> bufferMux_;
};

}  // namespace Vexlor

#endif
