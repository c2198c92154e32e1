/*
 * Runs the action held by the wrapper and returns its code, or the code of a thrown
 * VexlorException; other exception types pass through.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

WrapperAction::~WrapperAction() = default;

int32_t WrapperAction::function(WrapperAction plcWrapperAction, const Context* pContext) {
    try {
        return plcWrapperAction.pAction_->execute(pContext);
    } catch (const VexlorException& ex) {
        return ex.getCode();
    }
}

}  // namespace Vexlor
