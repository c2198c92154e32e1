#ifndef VEXLOR_INTERFACE_UTILITY_TASK_H
#define VEXLOR_INTERFACE_UTILITY_TASK_H

#include <cstdint>

namespace Vexlor {

// A function and its data, run with an argument of the data's choice (T::Argument); a
// block's task runs the block's action for a transfer context (Task<WrapperAction>).
template <typename T>
class Task {
public:
    using Argument = typename T::Argument;
    using FunctionType = int32_t (*)(T, const Argument*);

    Task(FunctionType pFunc, const T& data) : userFunc(pFunc), userData_(data) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    int32_t execute(const Argument* argument) { return userFunc(userData_, argument); }

private:
    FunctionType userFunc;
    T userData_;
};

}  // namespace Vexlor

#endif
