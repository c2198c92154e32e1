#ifndef VEXLOR_INTERFACE_UTILITY_FIBER_H
#define VEXLOR_INTERFACE_UTILITY_FIBER_H

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#include <cstddef>
#include <exception>

namespace Vexlor {

// A body run on a stack of its own, entered and left in user space by the thread that
// resumes it: resume() runs it until it suspends or ends, suspend() goes back. The stack
// (with a guard page below it) is kept, so a fiber started again allocates nothing. A
// fiber runs only on the thread that resumes it; errno is its own across the switches.
// On x86-64 a switch saves the callee-saved registers and the stack pointer, no system
// call (swapcontext would set the signal mask each time); ucontext elsewhere.
class Fiber {
public:
    using Body = void (*)(void* arg);

    Fiber();
    ~Fiber() noexcept;
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Prepares body(arg) for the next resume(); only on a fiber that is not running.
    void start(Body body, void* arg) noexcept;
    void resume() noexcept;
    // From inside the fiber: back to the resume() that entered it.
    void suspend() noexcept;

    bool isFinished() const noexcept { return finished_; }
    // What the body threw, if it did; cleared by start().
    std::exception_ptr takeFailure() noexcept;

    // The fiber running on this thread, or nullptr outside one.
    static Fiber* current() noexcept;

private:
    void prepareContext() noexcept;
    static void entry() noexcept;
    void runBody() noexcept;
    void switchBack(bool ending) noexcept;

#if defined(__x86_64__)
    void* sp_ = nullptr;        // the fiber's saved stack pointer while it is suspended
    void* callerSp_ = nullptr;  // resume()'s, while the fiber runs
#else
    ucontext_t context_{};
    ucontext_t caller_{};
#endif
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    void* stack_ = nullptr;
    size_t stackSize_ = 0;
    Body body_ = nullptr;
    void* arg_ = nullptr;
    bool finished_ = true;
    std::exception_ptr failure_;
    int errno_ = 0;
    Fiber* resumedFrom_ = nullptr;  // the fiber current when resume() was called
    // Sanitizer bookkeeping of the two stacks in use at a switch.
    void* fakeStack_ = nullptr;
    void* callerFakeStack_ = nullptr;
    const void* callerStack_ = nullptr;
    size_t callerStackSize_ = 0;
    void* tsanFiber_ = nullptr;
    void* tsanCaller_ = nullptr;
};

}  // namespace Vexlor

#endif
