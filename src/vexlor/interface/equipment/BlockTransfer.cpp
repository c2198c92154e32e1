/*
 * Runs a block's action directly for one device: the context names the device, the access type
 * selects the block, and failures reach the caller as exceptions instead of codes.
 */
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/BlockTransfer.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>

namespace Vexlor {

int32_t BlockTransfer::send(Device& device, const std::string& blockName) {
    const Context context(&device, false);
    return device.getBlock(blockName, Output)->transfer(&context);
}

int32_t BlockTransfer::recv(Device& device, const std::string& blockName) {
    const Context context(&device, false);
    return device.getBlock(blockName, Input)->transfer(&context);
}

}  // namespace Vexlor
