#ifndef VEXLOR_INTERFACE_CORE_TRANSFERACTIONS_H
#define VEXLOR_INTERFACE_CORE_TRANSFERACTIONS_H

#include <vexlor/interface/equipment/ActionFactory.h>

namespace Vexlor {

// The library's transfer actions, one pair per protocol mode.
class TransferActions final : public ActionFactory {
public:
    constexpr TransferActions() noexcept = default;

    std::unique_ptr<Action> makeReceive(Block* block, ProtocolMode mode) const override;
    std::unique_ptr<Action> makeSend(Block* block, ProtocolMode mode) const override;
    int32_t transferTogether(const std::vector<Block*>& blocks,
                             const Context* context) const override;
};

}  // namespace Vexlor

#endif
