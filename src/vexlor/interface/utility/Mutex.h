#ifndef VEXLOR_INTERFACE_UTILITY_MUTEX_H
#define VEXLOR_INTERFACE_UTILITY_MUTEX_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

namespace Vexlor {

class Fiber;

// A named recursive mutex; the name shows in the LOCK trace. Inside a fiber its owner
// is the fiber, not the thread: another fiber of the same thread does not enter it, and
// a fiber that finds it held lets its loop run the others until it is free.
class Mutex {
public:
    explicit Mutex(const std::string& name);
    ~Mutex() noexcept;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Never raise: the transfer paths rely on it.
    void lock() noexcept;
    void unlock() noexcept;

    const std::string& getName() const noexcept { return name_; }
    pthread_mutex_t* native() noexcept { return pMutex_.get(); }

private:
    void lockInFiber(const Fiber* fiber) noexcept;

    std::string name_;
    std::unique_ptr<pthread_mutex_t> pMutex_;
    pthread_mutexattr_t attr_;
    std::atomic<const Fiber*> fiberOwner_{nullptr};
    int fiberDepth_ = 0;  // the owning fiber's entries, under the mutex
};

}  // namespace Vexlor

#endif
