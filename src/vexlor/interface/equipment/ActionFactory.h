#ifndef VEXLOR_INTERFACE_EQUIPMENT_ACTIONFACTORY_H
#define VEXLOR_INTERFACE_EQUIPMENT_ACTIONFACTORY_H

#include <vexlor/interface/communication/PLCTypes.h>

#include <memory>

namespace Vexlor {

class Action;
class Block;

// Makes the transfer action a block installs: the actions live in the layer above the
// equipment, whose service hands its factory to every cluster it makes.
class ActionFactory {
public:
    virtual std::unique_ptr<Action> makeReceive(Block* block, ProtocolMode mode) const = 0;
    virtual std::unique_ptr<Action> makeSend(Block* block, ProtocolMode mode) const = 0;

protected:
    ~ActionFactory() = default;
};

}  // namespace Vexlor

#endif
