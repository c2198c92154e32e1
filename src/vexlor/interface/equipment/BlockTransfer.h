#ifndef VEXLOR_INTERFACE_EQUIPMENT_BLOCKTRANSFER_H
#define VEXLOR_INTERFACE_EQUIPMENT_BLOCKTRANSFER_H

#include <cstdint>
#include <string>

namespace Vexlor {

class Device;

// One-device transfers of a block that raise their failures, for the library's own
// tools: Device::send and Device::recv run the same and return a failure's code.
class BlockTransfer {
public:
    // 0, or COMM_NOT_CONNECTED_YET when an enabled link is not open and nothing moved.
    static int32_t send(Device& device, const std::string& blockName);
    static int32_t recv(Device& device, const std::string& blockName);
};

}  // namespace Vexlor

#endif
