#include <sys/mman.h>
#include <unistd.h>
#include <vexlor/interface/utility/Fiber.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLOR_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VEXLOR_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXLOR_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VEXLOR_FIBER_TSAN 1
#endif

#ifdef VEXLOR_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef VEXLOR_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#if defined(__x86_64__)
// Saves the callee-saved registers, MXCSR and the x87 control word on the current stack,
// stores the stack pointer in *from, and takes up the stack `to` saved the same way.
extern "C" void vexlor_fiber_switch(void** from, void* to) noexcept;
asm(R"(
    .text
    .p2align 4
    .globl vexlor_fiber_switch
    .hidden vexlor_fiber_switch
    .type vexlor_fiber_switch, @function
vexlor_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size vexlor_fiber_switch, .-vexlor_fiber_switch
)");
#endif

namespace Vexlor {

namespace {

// Room for a transfer's deepest path: an opening with its synchronization transfers, a
// raised exception and a formatted log record. The sanitizers' frames are much larger.
#if defined(VEXLOR_FIBER_ASAN) || defined(VEXLOR_FIBER_TSAN)
constexpr size_t stackBytes = 1024 * 1024;
#else
constexpr size_t stackBytes = 256 * 1024;
#endif

thread_local Fiber* running = nullptr;

size_t pageSize() noexcept { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

Fiber::Fiber() {
    const size_t page = pageSize();
    mappingSize_ = stackBytes + page;
    // MAP_NORESERVE: only the pages a fiber touches cost memory.
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED) {
        const int err = errno;
        mapping_ = nullptr;
        throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
    }
    // The guard page below the stack turns an overflow into a fault, not a corruption.
    mprotect(mapping_, page, PROT_NONE);
    stack_ = static_cast<char*>(mapping_) + page;
    stackSize_ = stackBytes;
#if !defined(__x86_64__)
    getcontext(&context_);
#endif
#ifdef VEXLOR_FIBER_TSAN
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() noexcept {
#ifdef VEXLOR_FIBER_TSAN
    if (tsanFiber_ != nullptr) __tsan_destroy_fiber(tsanFiber_);
#endif
#ifdef VEXLOR_FIBER_ASAN
    // Nor does the stack's next owner inherit it.
    if (mapping_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(stack_, stackSize_);
#endif
    if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
}

void Fiber::start(Body body, void* arg) noexcept {
    body_ = body;
    arg_ = arg;
    finished_ = false;
    failure_ = nullptr;
    errno_ = 0;
#ifdef VEXLOR_FIBER_TSAN
    // A finished body never returned from its first frames: ThreadSanitizer's shadow
    // stack of the fiber would keep them and grow with every start.
    if (tsanFiber_ != nullptr) __tsan_destroy_fiber(tsanFiber_);
    tsanFiber_ = __tsan_create_fiber(0);
#endif
    prepareContext();
}

void Fiber::prepareContext() noexcept {
#if defined(__x86_64__)
#ifdef VEXLOR_FIBER_ASAN
    // The frames a finished body never returned from leave their poison behind; the
    // sanitizer's swapcontext cleared it, our switch does not.
    ASAN_UNPOISON_MEMORY_REGION(stack_, stackSize_);
#endif
    // The frame vexlor_fiber_switch pops, from the top of the stack down: a zero return
    // address for entry() (it never returns) and a zero frame pointer that end a
    // backtrace, entry() to return to, then zero registers and the default MXCSR and x87
    // control word. entry() starts with the stack pointer 8 off a 16-byte boundary, as
    // after a call.
    const auto top = reinterpret_cast<uintptr_t>(static_cast<char*>(stack_) + stackSize_) &
                     ~static_cast<uintptr_t>(15);
    auto* frame = reinterpret_cast<uint64_t*>(top) - 9;
    const uint32_t controls[2] = {0x1F80, 0x037F};
    std::memcpy(frame, controls, sizeof controls);
    for (int k = 1; k <= 6; ++k) frame[k] = 0;  // r15 r14 r13 r12 rbx rbp
    frame[7] = reinterpret_cast<uint64_t>(&Fiber::entry);
    frame[8] = 0;
    sp_ = frame;
#else
    // The context was taken once, when the fiber was made: a fiber started again keeps
    // it, and its start costs no system call.
    context_.uc_stack.ss_sp = stack_;
    context_.uc_stack.ss_size = stackSize_;
    context_.uc_link = nullptr;
    makecontext(&context_, &Fiber::entry, 0);
#endif
}

std::exception_ptr Fiber::takeFailure() noexcept {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    return failure;
}

Fiber* Fiber::current() noexcept { return running; }

void Fiber::resume() noexcept {
    if (finished_) return;
    const int callerErrno = errno;
    resumedFrom_ = running;
    running = this;
#ifdef VEXLOR_FIBER_TSAN
    tsanCaller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
#ifdef VEXLOR_FIBER_ASAN
    __sanitizer_start_switch_fiber(&callerFakeStack_, stack_, stackSize_);
#endif
    errno = errno_;
#if defined(__x86_64__)
    vexlor_fiber_switch(&callerSp_, sp_);
#else
    swapcontext(&caller_, &context_);
#endif
#ifdef VEXLOR_FIBER_ASAN
    __sanitizer_finish_switch_fiber(callerFakeStack_, nullptr, nullptr);
#endif
    running = resumedFrom_;
    errno = callerErrno;
}

void Fiber::suspend() noexcept {
    errno_ = errno;
    switchBack(false);
#ifdef VEXLOR_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack_, &callerStack_, &callerStackSize_);
#endif
    errno = errno_;
}

void Fiber::switchBack(bool ending) noexcept {
#ifdef VEXLOR_FIBER_ASAN
    // A fiber that ends leaves no fake stack behind.
    __sanitizer_start_switch_fiber(ending ? nullptr : &fakeStack_, callerStack_, callerStackSize_);
#endif
#ifdef VEXLOR_FIBER_TSAN
    __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
    (void)ending;
#if defined(__x86_64__)
    vexlor_fiber_switch(&sp_, callerSp_);
#else
    swapcontext(&context_, &caller_);
#endif
}

void Fiber::entry() noexcept { running->runBody(); }

void Fiber::runBody() noexcept {
#ifdef VEXLOR_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &callerStack_, &callerStackSize_);
#endif
    // An exception must not unwind past the fiber's first frame: the loop gets it.
    try {
        body_(arg_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    finished_ = true;
    switchBack(true);
}

}  // namespace Vexlor
