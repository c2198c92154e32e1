#ifndef VEXLOR_INTERFACE_EQUIPMENT_OUTPUTBLOCK_H
#define VEXLOR_INTERFACE_EQUIPMENT_OUTPUTBLOCK_H

#include <vexlor/interface/equipment/PLCBlock.h>

namespace Vexlor {

class ActionFactory;

// A block the client writes to the controller ("write-only", or the write side of
// "read-write"): its action sends.
class OutputBlock : public PLCBlock {
public:
    ~OutputBlock() override;

private:
    friend class PLC;

    OutputBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType,
                const ActionFactory& actions);
};

}  // namespace Vexlor

#endif
