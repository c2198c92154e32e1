#ifndef VEXLOR_INTERFACE_UTILITY_LOCK_H
#define VEXLOR_INTERFACE_UTILITY_LOCK_H

#include <vexlor/interface/utility/Mutex.h>

namespace Vexlor {

// Holds a Mutex for the life of the scope.
class Lock {
public:
    explicit Lock(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
    ~Lock() noexcept { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace Vexlor

#endif
