#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/PLCSendDeviceMode.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

namespace {

const PLCAction::Texts texts{
    "Action PLCSendDeviceMode (constructor): ", "Action PLCSendDeviceMode (delete): ",
    "SendAction (execute/ DeviceMode) failed", false};

}  // namespace

PLCSendDeviceMode::PLCSendDeviceMode(Block* block) : PLCAction(block, texts) {}

int32_t PLCSendDeviceMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    return exportAndSend(conn, deviceModeOneDevice(device), device, context,
                         "SendAction (execute/ DeviceMode): device: ");
}

// The devices that hold the block are sent one after the other through the same buffer; a failure
// leaves the devices before it sent and the rest not. Their records have two blanks after the
// colon, unlike the one-device record.
int32_t PLCSendDeviceMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    for (Device* holder : block().getHolders()) {
        Device& device = *holder;
        const int32_t err = exportAndSend(conn, deviceModeOfDevice(device), device, context,
                                          "SendAction (execute/ DeviceMode):  device: ");
        if (err != 0) return err;
    }
    return 0;
}

}  // namespace Vexlor
