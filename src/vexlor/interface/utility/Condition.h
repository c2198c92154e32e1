#ifndef VEXLOR_INTERFACE_UTILITY_CONDITION_H
#define VEXLOR_INTERFACE_UTILITY_CONDITION_H

#include <vexlor/interface/utility/Mutex.h>

#include <pthread.h>

#include <memory>
#include <string>

namespace Vexlor {

// A named condition variable with a mutex of its own. wait() returns after one
// wake-up; callers keep their own state to test.
class Condition {
public:
    explicit Condition(const std::string& name);
    virtual ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void lock() noexcept { pMutex_->lock(); }
    void unlock() noexcept { pMutex_->unlock(); }
    Mutex& mutex() noexcept { return *pMutex_; }
    void wait();
    void signal();
    void broadcast();

private:
    std::string name_;
    pthread_cond_t condVar_;
    std::unique_ptr<Mutex> pMutex_;
};

}  // namespace Vexlor

#endif
