#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/Context.h>
#include <vexlor/interface/core/PLCRecvDeviceMode.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

PLCRecvDeviceMode::PLCRecvDeviceMode(Block* block) : PLCAction(block) {
    if (Log::isDetail(ALLOC, DEBUG))
        Log(ALLOC).getLog() << "Action PLCRecvDeviceMode (create): " << block->getName();
}

PLCRecvDeviceMode::~PLCRecvDeviceMode() {
    try {
        if (Log::isDetail(ALLOC, DEBUG))
            Log(ALLOC).getLog() << "Action PLCRecvDeviceMode (delete): " << theBlock_->getName();
    } catch (...) {
    }
}

int32_t PLCRecvDeviceMode::execute(const Context* pContext) {
    try {
        Connection& conn = connection();
        if (pContext->isForOneDevice()) return executeForDevice(conn, *pContext);
        return executeForAllDevices(conn, *pContext);
    } catch (const VexlorException& ex) {
        return failed(ex, "RecvAction (execute/ DeviceMode) failed");
    }
}

int32_t PLCRecvDeviceMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    receiveAndImport(conn, deviceModeOneDevice(device), device, context,
                     "RecvAction (execute/ DeviceMode): device: ");
    return 0;
}

// Devices are received one after the other through the same buffer, each with its
// own time stamp; a failure leaves the devices before it received and the rest not.
int32_t PLCRecvDeviceMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    for (const auto& entry : plc().getDeviceMap()) {
        Device& device = *entry.second;
        receiveAndImport(conn, deviceModeOfDevice(device), device, context,
                         "RecvAction (execute/ DeviceMode): device: ");
    }
    return 0;
}

}  // namespace Vexlor
