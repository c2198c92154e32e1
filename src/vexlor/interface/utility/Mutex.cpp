/*
 * Wraps a recursive pthread mutex so that ownership follows the running fiber, or the thread when
 * no fiber runs. Outside a fiber, lock() blocks in pthread; inside one it goes through
 * lockInFiber(), which retries and pauses the fiber between attempts. fiberOwner_ and fiberDepth_
 * tell re-entry by the same fiber from entry by another one on the same thread, and unlock() winds
 * them back.
 */
#include <vexlor/interface/utility/Mutex.h>

#include <vexlor/interface/utility/Fiber.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <chrono>
#include <cstring>

namespace Vexlor {

namespace {

void raiseOnError(int err) {
    if (err != 0) throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
}

// Composing a record can throw, and lock() and unlock() are noexcept, so a failing trace is
// dropped rather than ending the process.
void trace(const char* what, const std::string& name) noexcept {
    try {
        VEXLOR_LOG(LOCK) << what << name;
    } catch (...) {
    }
}

}  // namespace

Mutex::Mutex(const std::string& name) : name_(name), pMutex_(new pthread_mutex_t), attr_() {
    VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << "Mutex (create): " << name_;
    std::memset(pMutex_.get(), 0, sizeof(pthread_mutex_t));
    raiseOnError(pthread_mutexattr_init(&attr_));
    const int typeErr = pthread_mutexattr_settype(&attr_, PTHREAD_MUTEX_RECURSIVE);
    const int initErr = typeErr != 0 ? typeErr : pthread_mutex_init(pMutex_.get(), &attr_);
    // A constructor that throws gets no destructor call, so attr_ must be destroyed here first.
    if (initErr != 0) {
        pthread_mutexattr_destroy(&attr_);
        raiseOnError(initErr);
    }
}

Mutex::~Mutex() noexcept {
    // A destructor may run while another exception unwinds: failures to destroy are
    // logged, never raised.
    try {
        VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << "Mutex (delete): " << name_;
        const int err = pthread_mutexattr_destroy(&attr_);
        if (err != 0)
            VEXLOR_LOG(ERROR) << "Mutex (delete): " << name_ << ": " << std::strerror(err);
    } catch (...) {
    }
    pthread_mutex_destroy(pMutex_.get());
}

void Mutex::lock() noexcept {
    trace("Waiting for lock: ", name_);
    const Fiber* fiber = Fiber::current();
    if (fiber == nullptr)
        pthread_mutex_lock(pMutex_.get());
    else
        lockInFiber(fiber);
    trace("Has locked: ", name_);
}

void Mutex::lockInFiber(const Fiber* fiber) noexcept {
    // Only the fiber itself stores its own address here, so a match means that it already holds
    // the mutex and the recursive lock returns at once.
    if (fiberOwner_.load(std::memory_order_relaxed) == fiber) {
        pthread_mutex_lock(pMutex_.get());
        ++fiberDepth_;
        return;
    }
    // Blocking would stop every fiber of the thread, the holder's among them. A mutex
    // held by another fiber of this thread is not tried: being recursive, it would
    // let this fiber in.
    constexpr auto retry = std::chrono::microseconds(200);
    while (fiberOwner_.load(std::memory_order_relaxed) != nullptr ||
           pthread_mutex_trylock(pMutex_.get()) != 0)
        FiberLoop::pause(retry);
    fiberOwner_.store(fiber, std::memory_order_relaxed);
    fiberDepth_ = 1;
}

void Mutex::unlock() noexcept {
    const Fiber* fiber = Fiber::current();
    // The owner is cleared before the pthread unlock; afterwards another fiber may already have
    // stored itself. Two nested locks give depth 2: the first unlock leaves 1 and the owner, the
    // second reaches 0 and clears it.
    if (fiber != nullptr && fiberOwner_.load(std::memory_order_relaxed) == fiber &&
        --fiberDepth_ == 0)
        fiberOwner_.store(nullptr, std::memory_order_relaxed);
    pthread_mutex_unlock(pMutex_.get());
    trace("Has unlocked: ", name_);
}

}  // namespace Vexlor
