/*
 * Sends an output block whose device copies lie side by side in one buffer. For one device, the
 * copy at its index is exported and then written, or the custom window while one is set; for all
 * devices, the copies are filled first and the buffer goes out in one write. Locking and the done
 * record come from exportAndSend.
 */
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/PLCSendBlockMode.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

namespace {

const PLCAction::Texts texts{
    "Action PLCSendBlockMode (constructor): ", "Action PLCSendBlockMode (destructor): ",
    "SendAction (execute/ BlockMode)", true};

}  // namespace

PLCSendBlockMode::PLCSendBlockMode(Block* block) : PLCAction(block, texts) {}

int32_t PLCSendBlockMode::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    return exportAndSend(conn, blockModeOneDevice(device), device, context,
                         "SendAction (execute/ BlockMode): device: ");
}

// Every device that holds the block exports into its own copy, then one write moves
// the whole buffer.
int32_t PLCSendBlockMode::executeForAllDevices(Connection& conn, const Context& context) {
    // Comes before the lock and the exports, so a refused call leaves the buffer untouched.
    refuseCustomWindow();
    return exportAndSend(conn, blockModeAllDevices(), [&] {
        const std::vector<Device*>& devices = block().getHolders();
        VEXLOR_LOG(SEND) << "SendAction (execute/ BlockMode): block: " << block().getName() << ", "
                         << devices.size() << " device(s)";
        // An exception from any device leaves the lambda before the write, so a partly filled
        // buffer is not sent.
        for (Device* device : devices)
            device->exportRegisters(&block(), blockModeCopy(*device), &context);
    });
}

}  // namespace Vexlor
