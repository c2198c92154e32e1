#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/Context.h>
#include <vexlor/interface/core/PLCSendBlockMode.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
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
    exportAndSend(conn, blockModeOneDevice(device), device, context,
                  "SendAction (execute/ BlockMode): device: ");
    return 0;
}

// Every device exports into its own copy, then one write moves them all.
int32_t PLCSendBlockMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    exportAndSend(conn, blockModeAllDevices(), [&] {
        const deviceVectorType& devices = plc().getDeviceMap();
        if (Log::isEnabled(SEND))
            Log(SEND).getLog() << "SendAction (execute/ BlockMode): block: " << block().getName()
                               << ", " << devices.size() << " device(s)";
        for (const auto& entry : devices)
            entry.second->exportRegisters(&block(), blockModeCopy(*entry.second), &context);
    });
    return 0;
}

}  // namespace Vexlor
