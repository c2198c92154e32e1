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

    // 0, or COMM_NOT_CONNECTED_YET when an enabled link is not open and nothing moved;
    // a failure raises its VexlorException.
    virtual int32_t execute(const Context* pContext) = 0;

    Block* getBlock() const noexcept { return theBlock_; }

protected:
    Block* theBlock_;
};

}  // namespace Vexlor

#endif
