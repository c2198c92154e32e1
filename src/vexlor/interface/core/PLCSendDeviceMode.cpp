#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/Context.h>
#include <vexlor/interface/core/PLCSendDeviceMode.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

PLCSendDeviceMode::PLCSendDeviceMode(Block* block) : PLCAction(block) {
    if (Log::isDetail(ALLOC, DEBUG))
        Log(ALLOC).getLog() << "Action PLCSendDeviceMode (constructor): " << block->getName();
}

PLCSendDeviceMode::~PLCSendDeviceMode() {
    try {
        if (Log::isDetail(ALLOC, DEBUG))
            Log(ALLOC).getLog() << "Action PLCSendDeviceMode (delete): " << theBlock_->getName();
    } catch (...) {
    }
}

int32_t PLCSendDeviceMode::execute(const Context* pContext) {
    try {
        Connection& conn = connection();
        if (pContext->isForOneDevice()) return executeForDevice(conn, *pContext);
        return executeForAllDevices(conn, *pContext);
    } catch (const VexlorException& ex) {
        return failed(ex, "SendAction (execute/ DeviceMode) failed");
    }
}

int32_t PLCSendDeviceMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    exportAndSend(conn, deviceModeOneDevice(device), device, context,
                  "SendAction (execute/ DeviceMode): device: ");
    return 0;
}

// Devices are sent one after the other through the same buffer; a failure leaves
// the devices before it sent and the rest not. Their records have two blanks after
// the colon, unlike the one-device record.
int32_t PLCSendDeviceMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    for (const auto& entry : plc().getDeviceMap()) {
        Device& device = *entry.second;
        exportAndSend(conn, deviceModeOfDevice(device), device, context,
                      "SendAction (execute/ DeviceMode):  device: ");
    }
    return 0;
}

}  // namespace Vexlor
