/*
 * Runs the wrapped action on the given context and returns its code, or the one guardedResult
 * makes of an exception.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/FailureResult.h>

namespace Vexlor {

WrapperAction::~WrapperAction() = default;

int32_t WrapperAction::function(WrapperAction plcWrapperAction, const Context* pContext) {
    return guardedResult([&] { return plcWrapperAction.pAction_->execute(pContext); },
                         "[Thread::execute]");
}

}  // namespace Vexlor
