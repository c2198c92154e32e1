#include <vexlor/interface/core/PLCRecvBlockMode.h>
#include <vexlor/interface/core/PLCRecvDeviceMode.h>
#include <vexlor/interface/equipment/InputBlock.h>
#include <vexlor/interface/equipment/PLC.h>

#include <memory>

namespace Vexlor {

InputBlock::InputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType)
    : PLCBlock(thePLC, blockNode, accessType) {
    logCreation("Input", getBufferSize());
    if (thePLC->getProtocolID() == BlockMode)
        installAction(std::make_unique<PLCRecvBlockMode>(this));
    else
        installAction(std::make_unique<PLCRecvDeviceMode>(this));
}

InputBlock::~InputBlock() = default;

}  // namespace Vexlor
