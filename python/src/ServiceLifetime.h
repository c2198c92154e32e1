#ifndef VEXLOR_PYTHON_SERVICELIFETIME_H
#define VEXLOR_PYTHON_SERVICELIFETIME_H

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace VexlorPython {

// Counts the services of the process: every object the library hands to Python belongs
// to the service of its era, and Service.delete_instance() ends that era. A handle of
// an ended era refuses to be used instead of touching freed memory.
//
// The deletion holds the GIL and inUse() exclusively while it ends the era and frees
// the service. Calls that hold the GIL cannot meet it; calls that run without it hold
// inUse() shared and check their handle's era under it. No thread waits for inUse()
// while holding the GIL, and only the deletion waits for the GIL while holding it
// (exclusively, once every shared holder has left).
class ServiceLifetime {
public:
    static uint64_t current() noexcept { return era_.load(std::memory_order_acquire); }
    // With the GIL and inUse() held, before the service is deleted.
    static void end() noexcept { era_.fetch_add(1, std::memory_order_acq_rel); }
    static std::shared_mutex& inUse() noexcept { return inUse_; }
    // Held shared by the group transfers, which walk a cluster's controllers, and
    // exclusively while a cluster builds a controller.
    static std::shared_mutex& membership() noexcept { return membership_; }
    // Raises UNEXPECTED_ERROR: the object belongs to a deleted service.
    [[noreturn]] static void refuse();

private:
    static std::atomic<uint64_t> era_;
    static std::shared_mutex inUse_;
    static std::shared_mutex membership_;
};

// A library object as Python holds it: the pointer and the era it belongs to.
template <typename T>
class Handle {
public:
    explicit Handle(T* object) : object_(object), era_(ServiceLifetime::current()) {}

    T& get() const {
        if (era_ != ServiceLifetime::current()) ServiceLifetime::refuse();
        return *object_;
    }
    T* operator->() const { return &get(); }
    bool operator==(const Handle& other) const noexcept { return object_ == other.object_; }
    const T* address() const noexcept { return object_; }

private:
    T* object_;
    uint64_t era_;
};

}  // namespace VexlorPython

#endif
