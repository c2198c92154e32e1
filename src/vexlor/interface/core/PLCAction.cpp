/*
 * Carries out one block transfer and works out which controller bytes and which buffer bytes it
 * moves. execute picks the one-device or the all-device path; a subclass implements both, takes a
 * Transfer from one of the builders here and hands it to receiveAndImport or exportAndSend.
 * Receiving fills the buffer and then imports registers from it, while sending exports into the
 * buffer and then writes it, so both steps must use the same position. A VexlorException is logged
 * in execute and raised on, but a nonzero result code is only returned.
 */
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/PLCAction.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

// The Texts struct is copied, but its members are bare pointers, so the strings must outlive the
// action, as string literals do.
PLCAction::PLCAction(Block* block, const Texts& texts)
    : Action(block), texts_(texts), bufferMux_(std::make_unique<Mutex>("bufferMux")) {
    VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << texts_.create << block->getName();
}

PLCAction::~PLCAction() {
    // An exception that leaves a destructor ends the program, so a failing log record is dropped.
    // The block must still exist here, because its name is read.
    try {
        VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << texts_.destroy << theBlock_->getName();
    } catch (...) {
    }
}

int32_t PLCAction::execute(const Context* pContext) {
    try {
        Connection& conn = connection();
        if (pContext->isForOneDevice()) {
            // Refused before anything moves: a device mode read would fetch an area first.
            const Device& device = *pContext->getDevice();
            device.requireBlock(block().getName());
            return executeForDevice(conn, *pContext);
        }
        return executeForAllDevices(conn, *pContext);
    } catch (const VexlorException& ex) {
        // Only VexlorException is logged; other exceptions pass through without a record. The bare
        // throw keeps the original exception object and its type.
        logFailure(ex);
        throw;
    }
}

// Only the block classes create actions, each for itself: the block is a PLCBlock.
PLCBlock& PLCAction::block() const noexcept { return *static_cast<PLCBlock*>(theBlock_); }

PLC& PLCAction::plc() const noexcept { return *theBlock_->getPLC(); }

Connection& PLCAction::connection() const { return *plc().getConnection(); }

uint8_t* PLCAction::blockModeCopy(const Device& device) const {
    const PLCBlock& b = block();
    const uint64_t memSize = b.getMemSize();
    // In block mode the device address is the index of its copy, not a byte offset: with a memSize
    // of 20, address 3 starts at byte 60. The test divides so that a large address cannot overflow
    // a product: a buffer of 100 bytes gives 100 / 20 = 5 and admits indexes 0 to 4. A memSize of
    // 0 skips the division and yields the buffer start.
    const uint64_t address = device.getAddress();
    // The controller refuses files whose devices have no room in a block buffer;
    // this keeps a device that does not hold the block from pointing past it.
    if (memSize != 0 && address >= b.getBufferSize() / memSize) {
        // Asked first, so that a device without the block is refused for that reason and the size
        // message is left for real holders.
        device.requireBlock(b.getName());
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              std::to_string(b.getBufferSize()) + " (device " + device.getLabel() +
                                  " has no room in block " + b.getName() + ")");
    }
    return b.getBuffer() + memSize * address;
}

// A custom window changes only what moves at the controller, never the device's
// copy in the buffer.
PLCAction::Transfer PLCAction::oneDevice(const Device& device, uint8_t* position) const noexcept {
    const PLCBlock& b = block();
    if (b.withCustomAttributes()) return {b.getCustomArea(), position};
    return {b.getDeviceArea(device), position};
}

PLCAction::Transfer PLCAction::blockModeOneDevice(const Device& device) const {
    return oneDevice(device, blockModeCopy(device));
}

PLCAction::Transfer PLCAction::blockModeAllDevices() const noexcept {
    const PLCBlock& b = block();
    return {{b.getAddress(), 0, b.getBufferSize()}, b.getBuffer()};
}

// Device mode uses the buffer for one copy at a time, so the position is the buffer start whatever
// the device address is.
PLCAction::Transfer PLCAction::deviceModeOneDevice(const Device& device) const noexcept {
    return oneDevice(device, block().getBuffer());
}

// Ignores a custom window, so the all-device loops that use it call refuseCustomWindow first.
PLCAction::Transfer PLCAction::deviceModeOfDevice(const Device& device) const noexcept {
    return {block().getDeviceArea(device), block().getBuffer()};
}

void PLCAction::refuseCustomWindow() const {
    if (block().withCustomAttributes())
        throw VexlorException(VEXLOR_HERE, COMM_BLOCK_RESIZING_NOT_ALLOWED, "");
}

int32_t PLCAction::receiveAndImport(Connection& conn, const Transfer& t, Device& device,
                                    const Context& context, const char* detailText) {
    VEXLOR_LOG_WHEN(conn.isEnabled() && Log::inStderr(RECV), Log(RECV).getLog())
        << detailText << device.getLabel() << ", block: " << block().getName();
    // The template calls this lambda while it holds the buffer mutex, so the import sees the bytes
    // of this read.
    return receiveAndImport(conn, t, [&](const timeval& ts) {
        device.importRegisters(&block(), t.position, ts, &context);
    });
}

int32_t PLCAction::exportAndSend(Connection& conn, const Transfer& t, Device& device,
                                 const Context& context, const char* detailText) {
    // The record sits inside the callback, so a disabled connection gets neither the export nor
    // the record.
    return exportAndSend(conn, t, [&] {
        VEXLOR_LOG(SEND) << detailText << device.getLabel() << ", block: " << block().getName();
        device.exportRegisters(&block(), t.position, &context);
    });
}

void PLCAction::logFailure(const VexlorException& ex) const {
    VEXLOR_LOG(ERROR) << ex.what();
    // The block-mode texts are sentence openings that need the block name and "has failed" added;
    // the device-mode texts are already complete.
    if (texts_.failureNamesBlock)
        VEXLOR_LOG(ERROR) << texts_.failure << " for block " << block().getName() << " has failed";
    else
        VEXLOR_LOG(ERROR) << texts_.failure;
}

timeval PLCAction::now() noexcept {
    timeval ts{};
    gettimeofday(&ts, nullptr);
    return ts;
}

// Tests the connection again because exportAndSend goes on to writeData even when a disabled
// connection made it skip the export.
void PLCAction::logSendDone(const Connection& conn) const {
    VEXLOR_LOG_WHEN(Log::inStderr(SEND) && conn.isEnabled(), Log(SEND).getLogDelay())
        << "done for block: " << block().getName();
}

void PLCAction::logRecvDone() const {
    VEXLOR_LOG_DELAY(RECV) << "done for block: " << block().getName();
}

}  // namespace Vexlor
