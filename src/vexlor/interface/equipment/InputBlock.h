#ifndef VEXLOR_INTERFACE_EQUIPMENT_INPUTBLOCK_H
#define VEXLOR_INTERFACE_EQUIPMENT_INPUTBLOCK_H

#include <vexlor/interface/equipment/PLCBlock.h>

namespace Vexlor {

class ActionFactory;

// A block the client reads from the controller ("read-only", or the read side of
// "read-write"): its action receives.
class InputBlock : public PLCBlock {
public:
    ~InputBlock() override;

private:
    friend class PLC;

    InputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType,
               const ActionFactory& actions);
};

}  // namespace Vexlor

#endif
