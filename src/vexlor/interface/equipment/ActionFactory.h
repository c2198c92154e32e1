#ifndef VEXLOR_INTERFACE_EQUIPMENT_ACTIONFACTORY_H
#define VEXLOR_INTERFACE_EQUIPMENT_ACTIONFACTORY_H

#include <vexlor/interface/communication/PLCTypes.h>

#include <memory>
#include <vector>

namespace Vexlor {

class Action;
class Block;
class Context;

// Makes the transfer action a block installs: the actions live in the layer above the
// equipment, whose service hands its factory to every cluster it makes.
class ActionFactory {
public:
    virtual std::unique_ptr<Action> makeReceive(Block* block, ProtocolMode mode) const = 0;
    virtual std::unique_ptr<Action> makeSend(Block* block, ProtocolMode mode) const = 0;
    // The transfers of several blocks of one controller for the devices of the context,
    // the blocks of one side (all received or all sent), together: where the connection
    // moves several areas at once, in the same requests. Every block is tried; 0, or the
    // first not-open result, the blocks that moved imported or sent; a failure raises.
    virtual int32_t transferTogether(const std::vector<Block*>& blocks,
                                     const Context* context) const = 0;

protected:
    ~ActionFactory() = default;
};

}  // namespace Vexlor

#endif
