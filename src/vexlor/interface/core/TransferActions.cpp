#include <vexlor/interface/core/TransferAction.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/equipment/Block.h>

namespace Vexlor {

std::unique_ptr<Action> TransferActions::makeReceive(Block* block, ProtocolMode mode) const {
    return std::make_unique<TransferAction>(block, TransferAction::Direction::Receive, mode);
}

std::unique_ptr<Action> TransferActions::makeSend(Block* block, ProtocolMode mode) const {
    return std::make_unique<TransferAction>(block, TransferAction::Direction::Send, mode);
}

// The blocks of one side: their actions are all receives or all sends.
int32_t TransferActions::transferTogether(const std::vector<Block*>& blocks,
                                          const Context* context) const {
    std::vector<TransferAction*> actions;
    for (Block* block : blocks) actions.push_back(static_cast<TransferAction*>(block->getAction()));
    return TransferAction::transferTogether(actions, *context);
}

}  // namespace Vexlor
