/*
 * Builds the write side of a block: the base reads the element, then the send action is made for
 * the controller's protocol, which must be known by then.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/ActionFactory.h>
#include <vexlor/interface/equipment/OutputBlock.h>
#include <vexlor/interface/equipment/PLC.h>

namespace Vexlor {

OutputBlock::OutputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType,
                         const ActionFactory& actions)
    : PLCBlock(thePLC, blockNode, accessType) {
    logCreation("Output", getBufferSize());
    installAction(actions.makeSend(this, thePLC->getProtocolID()));
}

OutputBlock::~OutputBlock() = default;

}  // namespace Vexlor
