#ifndef VEXLOR_INTERFACE_EQUIPMENT_WRAPPERACTION_H
#define VEXLOR_INTERFACE_EQUIPMENT_WRAPPERACTION_H

#include <cstdint>

namespace Vexlor {

class Action;
class Context;

// The data of a block's task: the action to run. Copied into every call.
class WrapperAction {
public:
    using Argument = Context;

    explicit WrapperAction(Action* pAction) noexcept : pAction_(pAction) {}
    WrapperAction(const WrapperAction&) noexcept = default;
    WrapperAction& operator=(const WrapperAction&) noexcept = default;
    virtual ~WrapperAction();

    // The function a block's task calls: runs the wrapped action. The one place where a
    // raised failure becomes the code that the public transfers and the worker return.
    static int32_t function(WrapperAction plcWrapperAction, const Context* pContext);


private:
    Action* pAction_;
};

}  // namespace Vexlor

#endif
