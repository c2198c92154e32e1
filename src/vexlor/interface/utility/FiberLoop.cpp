#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace Vexlor {

// A task of a run: its fiber and what it waits for.
struct FiberLoop::Strand {
    Fiber fiber;
    std::exception_ptr* failure = nullptr;
    int fd = -1;          // the descriptor it waits on, -1 for none
    uint32_t events = 0;  // what it waits for there, as epoll says it
    uint64_t wait = 0;    // its current wait's number; 0 while it runs or is ready
    int outcome = 0;      // 1: the descriptor is ready, 0: the deadline passed
    Deadline when{};
    size_t timer = noTimer;  // its place in the heap of deadlines

    static constexpr size_t noTimer = static_cast<size_t>(-1);
};

namespace {

thread_local std::unique_ptr<FiberLoop> threadLoop;
thread_local FiberLoop* runningLoop = nullptr;
// Held as void* because Strand is a private type of FiberLoop and cannot be named out here; the
// member functions cast it back. It is set only while a fiber is being resumed, which is what
// inLoop() tests.
thread_local void* runningStrand = nullptr;

constexpr int eventBatch = 256;

// No deadline gives -1, poll()'s endless wait, and a passed one gives 0. With 2.3 ms left the
// result is 2 + 1 = 3. The cap of one hour keeps the value within an int.
int millisecondsUntil(FiberLoop::Deadline deadline) noexcept {
    if (deadline == FiberLoop::Deadline::max()) return -1;
    const auto left = deadline - FiberLoop::Clock::now();
    if (left <= FiberLoop::Clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    // Rounded up, so that a wait never ends just before its deadline and spins.
    return ms > 3600000 ? 3600000 : static_cast<int>(ms);
}

// What poll() does today for one descriptor, for callers outside a loop.
int pollUntil(int fd, short events, FiberLoop::Deadline deadline) noexcept {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int timeout = millisecondsUntil(deadline);
        const int ready = poll(&entry, 1, timeout);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
        // After a capped wait, zero ready descriptors do not mean the deadline has passed; only a
        // timeout computed as 0 does.
        if (ready == 0 && timeout == 0) return 0;
        // EINTR, or poll() woke a little early: wait again for what is left.
    }
}

uint32_t epollEvents(short events) noexcept {
    uint32_t mask = 0;
    if ((events & POLLIN) != 0) mask |= EPOLLIN;
    if ((events & POLLOUT) != 0) mask |= EPOLLOUT;
    if ((events & POLLPRI) != 0) mask |= EPOLLPRI;
    return mask;
}

}  // namespace

FiberLoop& FiberLoop::ofThisThread() {
    if (!threadLoop) threadLoop.reset(new FiberLoop());
    return *threadLoop;
}

bool FiberLoop::inLoop() noexcept { return runningStrand != nullptr; }

int FiberLoop::waitReady(int fd, short events, Deadline deadline) noexcept {
    if (!inLoop()) return pollUntil(fd, events, deadline);
    return runningLoop->suspendOn(fd, events, deadline, 0);
}

int FiberLoop::waitReady(int fd, short events, Deadline deadline, uint64_t socket) noexcept {
    if (!inLoop()) return pollUntil(fd, events, deadline);
    return runningLoop->suspendOn(fd, events, deadline, socket);
}

void FiberLoop::pause(Clock::duration duration) noexcept {
    if (!inLoop()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    // No descriptor is armed, so only the timer can wake the strand. A zero duration still gives
    // the other ready strands a turn.
    runningLoop->suspendUntil(Clock::now() + duration);
}

FiberLoop::FiberLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) {
        const int err = errno;
        throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
    }
}

FiberLoop::~FiberLoop() noexcept { close(epoll_); }

void FiberLoop::add(Body body, void* arg, std::exception_ptr* failure) {
    // Strands of earlier runs are kept, and used_ counts those taken for this one, so a new fiber
    // is made only when all are taken.
    if (used_ == strands_.size()) {
        strands_.push_back(std::make_unique<Strand>());
        ready_.reserve(strands_.size());
        // resuming_ needs the same room as ready_, because runReady() swaps the two.
        resuming_.reserve(strands_.size());
        timers_.reserve(strands_.size());
    }
    Strand& strand = *strands_[used_++];
    strand.fiber.start(body, arg);
    strand.failure = failure;
    ++active_;
    ready_.push_back(&strand);
}

void FiberLoop::run() noexcept {
    if (running_ || Fiber::current() != nullptr) return;
    running_ = true;
    runningLoop = this;
    while (active_ > 0) {
        runReady();
        // The last task may just have ended; waiting then would block with nothing left to wake
        // the loop.
        if (active_ > 0) waitForEvents();
    }
    // Strands become free for reuse only here, so one that ends early is not handed out again
    // within the same run.
    used_ = 0;
    running_ = false;
    runningLoop = nullptr;
}

void FiberLoop::runReady() noexcept {
    while (!ready_.empty()) {
        resuming_.swap(ready_);
        for (Strand* strand : resuming_) {
            runningStrand = strand;
            strand->fiber.resume();
            runningStrand = nullptr;
            // An unfinished body has suspended itself in a wait; wake() will queue it again.
            if (!strand->fiber.isFinished()) continue;
            --active_;
            std::exception_ptr failure = strand->fiber.takeFailure();
            // The exception goes out through the pointer given to add(), whose target must
            // therefore live until the task ends. With a null pointer it is dropped.
            if (failure && strand->failure != nullptr) *strand->failure = std::move(failure);
        }
        resuming_.clear();
    }
}

// ---------------------------------------------------------------- waiting in a fiber

int FiberLoop::suspendOn(int fd, short events, Deadline deadline, uint64_t socket) noexcept {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    const auto slot = static_cast<size_t>(fd);
    if (waiters_.size() <= slot && !growWaiters(slot + 1)) return -1;
    if (!(socket == 0 ? arm(fd, events) : keep(fd, events, socket))) return -1;
    Strand& strand = *static_cast<Strand*>(runningStrand);
    waiters_[slot] = &strand;
    strand.fd = fd;
    strand.events = epollEvents(events);
    suspendUntil(deadline);
    if (waiters_[slot] == &strand) waiters_[slot] = nullptr;
    strand.fd = -1;
    return strand.outcome;
}

// One-shot: a readiness nobody waits for any more is reported at most once, and the
// next wait arms the descriptor again. A descriptor number closed and taken again by a
// new socket has left the set with its old socket: ENOENT, so it is added.
bool FiberLoop::arm(int fd, short events) noexcept {
    kept_[static_cast<size_t>(fd)] = Kept{};
    epoll_event event{};
    event.events = epollEvents(events) | EPOLLONESHOT;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    if (errno != ENOENT) return false;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
    return errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

// Registered for reading from the socket's first wait in this loop on, for writing too
// while a wait asks for it; only a new socket or another mask costs a call. Adding and
// changing both report a readiness the socket has already.
bool FiberLoop::keep(int fd, short events, uint64_t socket) noexcept {
    Kept& kept = kept_[static_cast<size_t>(fd)];
    const uint32_t mask = EPOLLET | EPOLLIN | epollEvents(events);
    if (kept.socket == socket && kept.mask == mask) return true;
    epoll_event event{};
    event.events = mask;
    event.data.fd = fd;
    const bool known = kept.socket == socket;
    kept = Kept{};
    if (epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        const int retry = errno == EEXIST ? EPOLL_CTL_MOD : errno == ENOENT ? EPOLL_CTL_ADD : -1;
        if (retry < 0 || epoll_ctl(epoll_, retry, fd, &event) != 0) return false;
    }
    kept = Kept{socket, mask};
    return true;
}

bool FiberLoop::growWaiters(size_t size) noexcept {
    try {
        waiters_.resize(size, nullptr);
        kept_.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

void FiberLoop::suspendUntil(Deadline deadline) noexcept {
    Strand& strand = *static_cast<Strand*>(runningStrand);
    // The pre-increment makes the first number 1, as 0 tells wake() that the strand is not
    // waiting.
    strand.wait = ++waits_;
    strand.outcome = 0;
    if (deadline != Deadline::max()) {
        strand.when = deadline;
        pushTimer(strand);
    }
    // Control goes back to runReady() here and returns only after wake() has set the outcome.
    strand.fiber.suspend();
}

void FiberLoop::wake(Strand& strand, int outcome) noexcept {
    // Only the first wake of a wait counts; a second would queue the strand twice.
    if (strand.wait == 0) return;
    strand.wait = 0;
    strand.outcome = outcome;
    // A strand woken by its descriptor may still be in the heap, where its old deadline would cut
    // short a later wait.
    if (strand.timer != Strand::noTimer) removeTimer(strand.timer);
    ready_.push_back(&strand);
}

// ---------------------------------------------------------------- the loop's wait

void FiberLoop::waitForEvents() noexcept {
    epoll_event events[eventBatch];
    const int count = epollWait(events, eventBatch);
    for (int i = 0; i < count; ++i) {
        const auto slot = static_cast<size_t>(events[i].data.fd);
        Strand* strand = slot < waiters_.size() ? waiters_[slot] : nullptr;
        if (strand == nullptr) continue;  // a readiness left from a wait that timed out
        // A kept socket reports what nobody asked for (writable while a reply is awaited).
        if ((events[i].events & (strand->events | EPOLLERR | EPOLLHUP)) == 0) continue;
        waiters_[slot] = nullptr;
        wake(*strand, 1);
    }
    const Deadline now = Clock::now();
    while (!timers_.empty() && timers_.front()->when <= now) wake(*timers_.front(), 0);
}

int FiberLoop::epollWait(epoll_event* events, int room) noexcept {
    // A null bound waits without end; a zero timeout only polls, as happens when the earliest
    // deadline has already passed.
    timespec timeout{};
    const timespec* bound = nullptr;
    if (!ready_.empty()) {
        bound = &timeout;
    } else if (!timers_.empty()) {
        const auto left = timers_.front()->when - Clock::now();
        if (left > Clock::duration::zero()) {
            // 1,500,000,000 ns are split into 1 s and 500,000,000 ns, since tv_nsec must stay
            // below one second.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        bound = &timeout;
    }
    if (precise_) {
        const int count = epoll_pwait2(epoll_, events, room, bound, nullptr);
        // An interrupted wait also returns -1; the caller then handles no events, checks the
        // deadlines and comes round again.
        if (count >= 0 || errno != ENOSYS) return count;
        precise_ = false;  // an older kernel: whole milliseconds, rounded up
    }
    // A bound of 1,200,000 ns gives (1,200,000 + 999,999) / 1,000,000 = 2 ms; rounding down would
    // wake before the deadline and spin.
    int ms = -1;
    if (bound != nullptr)
        ms = static_cast<int>(bound->tv_sec * 1000 + (bound->tv_nsec + 999999) / 1000000);
    return epoll_wait(epoll_, events, room, ms);
}

// ---------------------------------------------------------------- the heap of deadlines

void FiberLoop::pushTimer(Strand& strand) noexcept {
    strand.timer = timers_.size();
    timers_.push_back(&strand);
    siftUp(strand.timer);
}

void FiberLoop::removeTimer(size_t place) noexcept {
    timers_[place]->timer = Strand::noTimer;
    const size_t last = timers_.size() - 1;
    if (place != last) {
        timers_[place] = timers_[last];
        timers_[place]->timer = place;
    }
    timers_.pop_back();
    if (place == last) return;
    // The strand moved in from the end may belong higher or lower than this place. siftUp() may
    // move it, so siftDown() starts from the strand's own index and not from `place`.
    Strand* moved = timers_[place];
    siftUp(place);
    siftDown(moved->timer);
}

void FiberLoop::siftUp(size_t place) noexcept {
    while (place > 0) {
        // From place 4 the path leads to (4 - 1) / 2 = 1 and then to 0.
        const size_t parent = (place - 1) / 2;
        if (timers_[parent]->when <= timers_[place]->when) return;
        swapTimers(place, parent);
        place = parent;
    }
}

void FiberLoop::siftDown(size_t place) noexcept {
    for (;;) {
        // Of the two children, the earlier one is chosen, so that it may stand above its sibling.
        // The children of place 1 are 3 and 4.
        size_t least = place;
        for (const size_t child : {2 * place + 1, 2 * place + 2})
            if (child < timers_.size() && timers_[child]->when < timers_[least]->when)
                least = child;
        if (least == place) return;
        swapTimers(place, least);
        place = least;
    }
}

void FiberLoop::swapTimers(size_t a, size_t b) noexcept {
    std::swap(timers_[a], timers_[b]);
    // The stored index must follow each move: wake() uses it to remove a timer without searching.
    timers_[a]->timer = a;
    timers_[b]->timer = b;
}

}  // namespace Vexlor
