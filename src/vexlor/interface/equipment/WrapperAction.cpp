#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/WrapperAction.h>

namespace Vexlor {

WrapperAction::~WrapperAction() = default;

int32_t WrapperAction::function(WrapperAction plcWrapperAction, const Context* pContext) {
    return plcWrapperAction.pAction_->execute(pContext);
}

}  // namespace Vexlor
