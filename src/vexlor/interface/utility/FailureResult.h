#ifndef VEXLOR_INTERFACE_UTILITY_FAILURERESULT_H
#define VEXLOR_INTERFACE_UTILITY_FAILURERESULT_H

#include <cstdint>
#include <exception>

namespace Vexlor {

// What a task that threw gives the one waiting for it, so that no failure reads as
// success: the code of a VexlorException (which logged itself when it was made), else
// UNEXPECTED_ERROR with the exception's text written to the log (ERROR) as
// "WHERE ERROR: during execution:TEXT", `where` naming the task ("[Thread::execute]").
int32_t failureResult(const std::exception_ptr& failure, const char* where) noexcept;

// The result of `call`, or failureResult of what it threw.
template <typename Call>
int32_t guardedResult(Call&& call, const char* where) noexcept {
    try {
        return call();
    } catch (...) {
        return failureResult(std::current_exception(), where);
    }
}

}  // namespace Vexlor

#endif
