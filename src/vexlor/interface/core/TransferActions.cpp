#include <vexlor/interface/core/TransferAction.h>
#include <vexlor/interface/core/TransferActions.h>

namespace Vexlor {

std::unique_ptr<Action> TransferActions::makeReceive(Block* block, ProtocolMode mode) const {
    return std::make_unique<TransferAction>(block, TransferAction::Direction::Receive, mode);
}

std::unique_ptr<Action> TransferActions::makeSend(Block* block, ProtocolMode mode) const {
    return std::make_unique<TransferAction>(block, TransferAction::Direction::Send, mode);
}

}  // namespace Vexlor
