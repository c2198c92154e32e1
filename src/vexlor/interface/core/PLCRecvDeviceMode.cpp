#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/PLCRecvDeviceMode.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

namespace {

const PLCAction::Texts texts{
    "Action PLCRecvDeviceMode (create): ", "Action PLCRecvDeviceMode (delete): ",
    "RecvAction (execute/ DeviceMode) failed", false};

}  // namespace

PLCRecvDeviceMode::PLCRecvDeviceMode(Block* block) : PLCAction(block, texts) {}

int32_t PLCRecvDeviceMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    return receiveAndImport(conn, deviceModeOneDevice(device), device, context,
                            "RecvAction (execute/ DeviceMode): device: ");
}

// The devices that hold the block are received one after the other through the same buffer, each
// with its own time stamp; a failure leaves the devices before it received and the rest not. A link
// that is not open stops the round at the first device.
int32_t PLCRecvDeviceMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    for (Device* holder : block().getHolders()) {
        Device& device = *holder;
        const int32_t err = receiveAndImport(conn, deviceModeOfDevice(device), device, context,
                                             "RecvAction (execute/ DeviceMode): device: ");
        if (err != 0) return err;
    }
    return 0;
}

}  // namespace Vexlor
