#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/PLCRecvBlockMode.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

namespace {

const PLCAction::Texts texts{
    "Action PLCRecvBlockMode (create): ", "Action PLCRecvBlockMode (delete): ",
    "RecvAction (execute/ BlockMode)", true};

}  // namespace

PLCRecvBlockMode::PLCRecvBlockMode(Block* block) : PLCAction(block, texts) {}

int32_t PLCRecvBlockMode::executeForDevice(Connection& conn, const Context& context) {
    // execute comes here when isForOneDevice holds; the context must then have a device, as the
    // pointer is not tested.
    Device& device = *context.getDevice();
    // Nothing stands between the colon and ", device: " in this record.
    return receiveAndImport(conn, blockModeOneDevice(device), device, context,
                            "RecvAction (execute/ BlockMode): "
                            ", device: ");
}

// One read for the whole buffer, then one time stamp for the imports of the devices
// that hold the block.
int32_t PLCRecvBlockMode::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    const std::vector<Device*>& devices = block().getHolders();
    VEXLOR_LOG_WHEN(conn.isEnabled() && Log::inStderr(RECV), Log(RECV).getLog())
        << "RecvAction (execute/ BlockMode): " << block().getName() << ", " << devices.size()
        << " device(s)";
    return receiveAndImport(conn, blockModeAllDevices(), [&](const timeval& ts) {
        for (Device* device : devices)
            device->importRegisters(&block(), blockModeCopy(*device), ts, &context);
    });
}

}  // namespace Vexlor
