#ifndef VEXLOR_INTERFACE_UTILITY_MUTEX_H
#define VEXLOR_INTERFACE_UTILITY_MUTEX_H

#include <pthread.h>

#include <memory>
#include <string>

namespace Vexlor {

// A named recursive mutex; the name shows in the LOCK trace.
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
    std::string name_;
    std::unique_ptr<pthread_mutex_t> pMutex_;
    pthread_mutexattr_t attr_;
};

}  // namespace Vexlor

#endif
