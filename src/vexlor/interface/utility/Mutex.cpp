#include <vexlor/interface/utility/Mutex.h>

#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstring>

namespace Vexlor {

namespace {

void raiseOnError(int err) {
    if (err != 0) throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
}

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
    pthread_mutex_lock(pMutex_.get());
    trace("Has locked: ", name_);
}

void Mutex::unlock() noexcept {
    pthread_mutex_unlock(pMutex_.get());
    trace("Has unlocked: ", name_);
}

}  // namespace Vexlor
