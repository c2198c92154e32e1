#include <vexlor/interface/core/PLCSendBlockMode.h>
#include <vexlor/interface/core/PLCSendDeviceMode.h>
#include <vexlor/interface/equipment/OutputBlock.h>
#include <vexlor/interface/equipment/PLC.h>

#include <memory>

namespace Vexlor {

OutputBlock::OutputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType)
    : PLCBlock(thePLC, blockNode, accessType) {
    logCreation("Output", getBufferSize());
    if (thePLC->getProtocolID() == BlockMode)
        installAction(std::make_unique<PLCSendBlockMode>(this));
    else
        installAction(std::make_unique<PLCSendDeviceMode>(this));
}

OutputBlock::~OutputBlock() = default;

}  // namespace Vexlor
