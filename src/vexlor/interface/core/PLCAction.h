#ifndef VEXLOR_INTERFACE_CORE_PLCACTION_H
#define VEXLOR_INTERFACE_CORE_PLCACTION_H

#include <sys/time.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/MemoryArea.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Mutex.h>

#include <cstdint>
#include <memory>

namespace Vexlor {

class Context;
class Device;
class PLCBlock;
class VexlorException;

// A transfer of one block between the client and the controller. The buffer mutex
// keeps the buffer of one transfer from mixing with another's, whichever thread
// runs it (a client, the worker, a re-opening connection).
class PLCAction : public Action {
public:
    // The records that name each action: its creation and deletion (ALLOC, as a DEBUG
    // detail), and its failure, which the block-mode actions follow with the block.
    struct Texts {
        const char* create;
        const char* destroy;
        const char* failure;
        bool failureNamesBlock;
    };

    PLCAction(Block* block, const Texts& texts);
    ~PLCAction() override;

    // One transfer for the context: a failure is logged with the action's text and
    // raised on.
    int32_t execute(const Context* pContext) final;
    PLCAction(const PLCAction&) = delete;
    PLCAction& operator=(const PLCAction&) = delete;

protected:
    // What one call of readData/writeData moves: (area, offset, length) at the
    // controller, `position` in the block buffer.
    struct Transfer : MemoryArea {
        uint8_t* position;
    };

    Mutex& bufferMutex() noexcept { return *bufferMux_; }

    PLCBlock& block() const noexcept;
    PLC& plc() const noexcept;
    Connection& connection() const;

    // The rows of the transfer-parameter table.
    Transfer blockModeOneDevice(const Device& device) const;
    Transfer blockModeAllDevices() const noexcept;
    Transfer deviceModeOneDevice(const Device& device) const noexcept;
    Transfer deviceModeOfDevice(const Device& device) const noexcept;
    // The window's area while one is set, else the device's area of the block.
    Transfer oneDevice(const Device& device, uint8_t* position) const noexcept;
    // Start of a device's copy in a block-mode buffer.
    uint8_t* blockModeCopy(const Device& device) const;

    // All-device transfers move every device's full copy: a window is refused.
    void refuseCustomWindow() const;

    // Reads `t` under the buffer lock. Only a complete read on an open link is
    // imported: `import` gets the time stamp taken right after the read, then the
    // done record follows; otherwise the registers stay as they were. The result of
    // readData: 0, or COMM_NOT_CONNECTED_YET on an enabled link that is not open.
    template <typename Import>
    int32_t receiveAndImport(Connection& conn, const Transfer& t, Import&& import) {
        const Lock buffer(bufferMutex());
        const int32_t err = conn.readData(&plc(), t.area, t.offset, t.length, t.position);
        if (err != 0 || !conn.isConnected()) return err;
        import(now());
        logRecvDone();
        return 0;
    }
    // One device's copy at t.position, with a time stamp of its own. The RECV detail
    // `detailText` + label + ", block: " + block name comes before the lock.
    int32_t receiveAndImport(Connection& conn, const Transfer& t, Device& device,
                             const Context& context, const char* detailText);

    // Writes `t` under the buffer lock; `exportCopies` fills the buffer first, on an
    // enabled connection only. The done record follows the unlock, unless nothing left.
    template <typename Export>
    int32_t exportAndSend(Connection& conn, const Transfer& t, Export&& exportCopies) {
        int32_t err = 0;
        {
            const Lock buffer(bufferMutex());
            if (conn.isEnabled()) exportCopies();
            err = conn.writeData(&plc(), t.area, t.offset, t.length, t.position);
        }
        if (err == 0) logSendDone(conn);
        return err;
    }
    // One device's copy at t.position; the SEND detail `detailText` + label +
    // ", block: " + block name comes with the export.
    int32_t exportAndSend(Connection& conn, const Transfer& t, Device& device,
                          const Context& context, const char* detailText);

    virtual int32_t executeForDevice(Connection& conn, const Context& context) = 0;
    virtual int32_t executeForAllDevices(Connection& conn, const Context& context) = 0;

    static timeval now() noexcept;
    void logSendDone(const Connection& conn) const;
    void logRecvDone() const;

private:
    void logFailure(const VexlorException& ex) const;

    Texts texts_;
    std::unique_ptr<Mutex> bufferMux_;
};

}  // namespace Vexlor

#endif
