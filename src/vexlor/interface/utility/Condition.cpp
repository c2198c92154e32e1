/*
 * Pairs a pthread condition variable with a mutex of its own and turns a non-zero pthread result
 * into a VexlorException carrying that error number. A waiter locks, tests its own state, calls
 * wait() while the state is not yet right, and unlocks.
 */
#include <vexlor/interface/utility/Condition.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cassert>
#include <cstring>

namespace Vexlor {

namespace {

void raiseOnError(int err) {
    if (err != 0) throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
}

}  // namespace

Condition::Condition(const std::string& name)
    : name_(name), condVar_(), pMutex_(std::make_unique<Mutex>(name)) {
    raiseOnError(pthread_cond_init(&condVar_, nullptr));
}

Condition::~Condition() { pthread_cond_destroy(&condVar_); }

void Condition::wait() {
    // A transfer task never waits for a condition: on a fiber it would stop the loop.
    assert(!FiberLoop::inLoop());
    VEXLOR_LOG(LOCK) << "Waiting for condition: " << name_;
    // The caller must hold the mutex: it is released while blocked and held again on return. A
    // spurious wake-up returns here too.
    raiseOnError(pthread_cond_wait(&condVar_, pMutex_->native()));
    VEXLOR_LOG(LOCK) << "Has get condition: " << name_;
}

void Condition::signal() {
    raiseOnError(pthread_cond_signal(&condVar_));
    VEXLOR_LOG(LOCK) << "Has signaled condition: " << name_;
}

void Condition::broadcast() { raiseOnError(pthread_cond_broadcast(&condVar_)); }

}  // namespace Vexlor
