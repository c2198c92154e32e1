/*
 * Builds the read side of a block: the base reads the element, then the receive action is made for
 * the controller's protocol, which must be known by then.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/ActionFactory.h>
#include <vexlor/interface/equipment/InputBlock.h>
#include <vexlor/interface/equipment/PLC.h>

namespace Vexlor {

InputBlock::InputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType,
                       const ActionFactory& actions)
    : PLCBlock(thePLC, blockNode, accessType) {
    logCreation("Input", getBufferSize());
    installAction(actions.makeReceive(this, thePLC->getProtocolID()));
}

InputBlock::~InputBlock() = default;

}  // namespace Vexlor
