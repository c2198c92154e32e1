#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/Context.h>
#include <vexlor/interface/core/PLCSendBlockMode.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

PLCSendBlockMode::PLCSendBlockMode(Block* block) : PLCAction(block) {
    if (Log::isDetail(ALLOC, DEBUG))
        Log(ALLOC).getLog() << "Action PLCSendBlockMode (constructor): " << block->getName();
}

PLCSendBlockMode::~PLCSendBlockMode() {
    try {
        if (Log::isDetail(ALLOC, DEBUG))
            Log(ALLOC).getLog() << "Action PLCSendBlockMode (destructor): " << theBlock_->getName();
    } catch (...) {
    }
}

int32_t PLCSendBlockMode::execute(const Context* pContext) {
    try {
        Connection& conn = connection();
        if (pContext->isForOneDevice()) return executeForDevice(conn, *pContext);
        return executeForAllDevices(conn, *pContext);
    } catch (const VexlorException& ex) {
        return failedForBlock(ex, "SendAction (execute/ BlockMode)");
    }
}

int32_t PLCSendBlockMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    const Transfer t = blockModeOneDevice(device);
    {
        const Lock buffer(bufferMutex());
        if (conn.isEnabled()) {
            if (Log::isEnabled(SEND))
                Log(SEND).getLog()
                    << "SendAction (execute/ BlockMode): device: " << device.getLabel()
                    << ", block: " << block().getName();
            device.exportRegisters(&block(), t.position, &context);
        }
        conn.writeData(&plc(), t.area, t.offset, t.length, t.position);
    }
    logSendDone(conn);
    return 0;
}

int32_t PLCSendBlockMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    const Transfer t = blockModeAllDevices();
    {
        const Lock buffer(bufferMutex());
        if (conn.isEnabled()) {
            const deviceVectorType& devices = plc().getDeviceMap();
            if (Log::isEnabled(SEND))
                Log(SEND).getLog()
                    << "SendAction (execute/ BlockMode): block: " << block().getName() << ", "
                    << devices.size() << " device(s)";
            for (const auto& entry : devices)
                entry.second->exportRegisters(&block(), blockModeCopy(*entry.second), &context);
        }
        conn.writeData(&plc(), t.area, t.offset, t.length, t.position);
    }
    logSendDone(conn);
    return 0;
}

}  // namespace Vexlor
