#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/Context.h>
#include <vexlor/interface/core/PLCRecvBlockMode.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

PLCRecvBlockMode::PLCRecvBlockMode(Block* block) : PLCAction(block) {
    if (Log::isDetail(ALLOC, DEBUG))
        Log(ALLOC).getLog() << "Action PLCRecvBlockMode (create): " << block->getName();
}

PLCRecvBlockMode::~PLCRecvBlockMode() {
    try {
        if (Log::isDetail(ALLOC, DEBUG))
            Log(ALLOC).getLog() << "Action PLCRecvBlockMode (delete): " << theBlock_->getName();
    } catch (...) {
    }
}

int32_t PLCRecvBlockMode::execute(const Context* pContext) {
    try {
        Connection& conn = connection();
        if (pContext->isForOneDevice()) return executeForDevice(conn, *pContext);
        return executeForAllDevices(conn, *pContext);
    } catch (const VexlorException& ex) {
        return failedForBlock(ex, "RecvAction (execute/ BlockMode)");
    }
}

// Registers are imported only after a complete read on an open link: a failed or
// skipped read leaves them as they were.
int32_t PLCRecvBlockMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    const Transfer t = blockModeOneDevice(device);
    if (conn.isEnabled() && Log::inStderr(RECV))
        Log(RECV).getLog() << "RecvAction (execute/ BlockMode): "
                           << ", device: " << device.getLabel() << ", block: " << block().getName();
    const Lock buffer(bufferMutex());
    const int32_t err = conn.readData(&plc(), t.area, t.offset, t.length, t.position);
    if (conn.isConnected() && err == 0) {
        device.importRegisters(&block(), t.position, now(), &context);
        logRecvDone();
    }
    return 0;
}

int32_t PLCRecvBlockMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    const deviceVectorType& devices = plc().getDeviceMap();
    if (conn.isEnabled() && Log::inStderr(RECV))
        Log(RECV).getLog() << "RecvAction (execute/ BlockMode): " << block().getName() << ", "
                           << devices.size() << " device(s)";
    const Transfer t = blockModeAllDevices();
    const Lock buffer(bufferMutex());
    const int32_t err = conn.readData(&plc(), t.area, t.offset, t.length, t.position);
    if (conn.isConnected() && err == 0) {
        const timeval ts = now();
        for (const auto& entry : devices)
            entry.second->importRegisters(&block(), blockModeCopy(*entry.second), ts, &context);
        logRecvDone();
    }
    return 0;
}

}  // namespace Vexlor
