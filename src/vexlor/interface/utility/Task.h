#ifndef VEXLOR_INTERFACE_UTILITY_TASK_H
#define VEXLOR_INTERFACE_UTILITY_TASK_H

#include <cstdint>

namespace Vexlor {

class Context;

// A function and its data, run with a transaction context; a block's task runs the
// block's action (Task<WrapperAction>).
template <typename T>
class Task {
public:
    using FunctionType = int32_t (*)(T, const Context*);

    Task(FunctionType pFunc, const T& data) : userFunc(pFunc), userData_(data) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    int32_t execute(const Context* pContext) { return userFunc(userData_, pContext); }

private:
    FunctionType userFunc;
    T userData_;
};

}  // namespace Vexlor

#endif
