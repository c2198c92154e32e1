#ifndef VEXLOR_INTERFACE_EQUIPMENT_ACTION_H
#define VEXLOR_INTERFACE_EQUIPMENT_ACTION_H

#include <cstdint>

namespace Vexlor {

class Block;
class Context;

// One transfer of a block, run by the block's task in a client thread or in the
// controller's worker thread.
class Action {
public:
    explicit Action(Block* block) noexcept : theBlock_(block) {}
    virtual ~Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // 0 when the transfer raised nothing, otherwise the code of the failure.
    virtual int32_t execute(const Context* pContext) = 0;

    Block* getBlock() const noexcept { return theBlock_; }

protected:
    Block* theBlock_;
};

}  // namespace Vexlor

#endif
