#ifndef VEXLOR_INTERFACE_UTILITY_FIBERLOOP_H
#define VEXLOR_INTERFACE_UTILITY_FIBERLOOP_H

#include <vexlor/interface/utility/Fiber.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

struct epoll_event;

namespace Vexlor {

// Runs tasks on fibers of one thread, each until it would block, and waits for all of
// them at once in one epoll set: the descriptors they wait on and their deadlines. The
// loop of a thread is its own, never shared; its fibers, epoll set and tables stay for
// the next run, so a run allocates nothing after the first ones.
//
// The lower layers wait through waitReady() and pause(): inside a running loop's fiber
// they suspend it, elsewhere they block as poll() and a sleep do.
class FiberLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;
    using Body = Fiber::Body;

    // The loop of the calling thread, made on first use.
    static FiberLoop& ofThisThread();
    // Whether the caller runs on a fiber of a running loop.
    static bool inLoop() noexcept;

    // poll() of one descriptor until the deadline (Deadline::max(): none): 1 when it is
    // ready (or failed), 0 when the deadline passed, -1 with errno on an error.
    static int waitReady(int fd, short events, Deadline deadline) noexcept;
    // The same for a socket that stays in the loop's epoll set from its first wait on, so
    // that a wait costs no system call of its own: `socket` tells this socket from an
    // earlier one of the same number (never 0, never used twice). Edge-triggered: the
    // caller waits for reading only once the socket has nothing left to read (its last
    // receive found nothing or took less than it had room for), and for writing only
    // after a send found no room.
    static int waitReady(int fd, short events, Deadline deadline, uint64_t socket) noexcept;
    static void pause(Clock::duration duration) noexcept;

    FiberLoop(const FiberLoop&) = delete;
    FiberLoop& operator=(const FiberLoop&) = delete;
    ~FiberLoop() noexcept;

    // Adds body(arg) for the next run(); failure, if the body threw, is set when it ends.
    void add(Body body, void* arg, std::exception_ptr* failure);
    // Runs every added task to its end; not from inside a fiber.
    void run() noexcept;
    bool isRunning() const noexcept { return running_; }

private:
    struct Strand;

    FiberLoop();

    // What a kept socket is registered for.
    struct Kept {
        uint64_t socket = 0;
        uint32_t mask = 0;
    };

    int suspendOn(int fd, short events, Deadline deadline, uint64_t socket) noexcept;
    void suspendUntil(Deadline deadline) noexcept;
    bool arm(int fd, short events) noexcept;
    bool keep(int fd, short events, uint64_t socket) noexcept;
    bool growWaiters(size_t size) noexcept;
    void runReady() noexcept;
    void waitForEvents() noexcept;
    int epollWait(epoll_event* events, int room) noexcept;
    void wake(Strand& strand, int outcome) noexcept;

    void pushTimer(Strand& strand) noexcept;
    void removeTimer(size_t place) noexcept;
    void siftUp(size_t place) noexcept;
    void siftDown(size_t place) noexcept;
    void swapTimers(size_t a, size_t b) noexcept;

    int epoll_ = -1;
    bool precise_ = true;  // epoll_pwait2 (nanoseconds) until the kernel refuses it
    bool running_ = false;
    size_t active_ = 0;
    uint64_t waits_ = 0;
    std::vector<std::unique_ptr<Strand>> strands_;
    size_t used_ = 0;
    // Room for every strand is taken in add(): a wait never allocates.
    std::vector<Strand*> ready_;
    std::vector<Strand*> resuming_;
    std::vector<Strand*> timers_;   // a min-heap on the deadline
    std::vector<Strand*> waiters_;  // by descriptor number
    std::vector<Kept> kept_;        // by descriptor number
};

}  // namespace Vexlor

#endif
