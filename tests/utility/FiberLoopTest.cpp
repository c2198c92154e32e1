// The loop that runs a group transfer's tasks on fibers of one thread: descriptor waits
// and their deadlines, a task that throws, errno and the rounding mode kept per fiber, and the
// Mutex whose owner inside a fiber is the fiber.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/Fiber.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Mutex.h>
#include <vexlor/protocol/core/TcpTransport.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vexlor;
using namespace std::chrono_literals;
using Clock = FiberLoop::Clock;

namespace {

// A connected pair of stream sockets, closed at the end.
class SocketPair {
public:
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0); }
    ~SocketPair() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// Bodies as std::function, each with the slot its exception lands in.
class Tasks {
public:
    explicit Tasks(size_t count) : bodies_(count), failures_(count) {}
    std::function<void()>& operator[](size_t i) { return bodies_[i]; }
    std::exception_ptr failure(size_t i) const { return failures_[i]; }

    void run() {
        FiberLoop& loop = FiberLoop::ofThisThread();
        for (size_t i = 0; i < bodies_.size(); ++i) loop.add(&call, &bodies_[i], &failures_[i]);
        loop.run();
    }

private:
    static void call(void* body) { (*static_cast<std::function<void()>*>(body))(); }

    std::vector<std::function<void()>> bodies_;
    std::vector<std::exception_ptr> failures_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(FiberLoopTest, WaitsOverlapAndEachEndsAtItsEventOrItsDeadline) {
    SocketPair answered;
    SocketPair silent;
    std::vector<std::string> order;
    int answeredResult = -1;
    int silentResult = -1;
    double silentSeconds = 0;
    Tasks tasks(3);
    tasks[0] = [&] {
        answeredResult = FiberLoop::waitReady(answered.reader(), POLLIN, Clock::now() + 5s);
        order.push_back("answered");
    };
    tasks[1] = [&] {
        const Clock::time_point start = Clock::now();
        silentResult = FiberLoop::waitReady(silent.reader(), POLLIN, start + 300ms);
        silentSeconds = secondsSince(start);
        order.push_back("silent");
    };
    tasks[2] = [&] {
        FiberLoop::pause(50ms);
        order.push_back("writer");
        EXPECT_EQ(write(answered.writer(), "x", 1), 1);
    };

    const Clock::time_point start = Clock::now();
    tasks.run();

    EXPECT_EQ(answeredResult, 1);
    EXPECT_EQ(silentResult, 0);
    EXPECT_GE(silentSeconds, 0.3);
    EXPECT_LT(secondsSince(start), 0.6) << "the waits ran one after the other";
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "answered", "silent"}));
}

// A descriptor whose wait timed out may turn ready later: its readiness wakes nobody,
// and a new socket given the same number is waited on afresh.
TEST(FiberLoopTest, ADescriptorNumberClosedAndTakenAgainIsWaitedOnAfresh) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SocketPair pair;
        Tasks tasks(2);
        int late = -1;
        int ready = -1;
        tasks[0] = [&] {
            late = FiberLoop::waitReady(pair.reader(), POLLIN, Clock::now() + 20ms);
            FiberLoop::pause(50ms);
            ready = FiberLoop::waitReady(pair.reader(), POLLIN, Clock::now() + 2s);
        };
        tasks[1] = [&] {
            FiberLoop::pause(30ms);
            EXPECT_EQ(write(pair.writer(), "x", 1), 1);
        };
        tasks.run();
        EXPECT_EQ(late, 0);
        EXPECT_EQ(ready, 1);
    }
}

// A socket kept in the loop's set is waited on again without arming; a new socket of its
// number, told by its own number, is added afresh.
TEST(FiberLoopTest, AKeptSocketAndANewOneOfItsNumberAreBothWaitedOn) {
    int number = -1;
    for (uint64_t socket = 1; socket <= 3; ++socket) {
        SCOPED_TRACE(socket);
        SocketPair pair;
        if (number >= 0) {
            EXPECT_EQ(pair.reader(), number) << "the number was not taken again";
        }
        number = pair.reader();
        Tasks tasks(2);
        std::vector<int> results;
        tasks[0] = [&] {
            for (int k = 0; k < 2; ++k) {
                results.push_back(
                    FiberLoop::waitReady(pair.reader(), POLLIN, Clock::now() + 2s, socket));
                char byte;
                EXPECT_EQ(read(pair.reader(), &byte, 1), 1);
            }
        };
        tasks[1] = [&] {
            for (int k = 0; k < 2; ++k) {
                FiberLoop::pause(20ms);
                EXPECT_EQ(write(pair.writer(), "x", 1), 1);
            }
        };
        const Clock::time_point start = Clock::now();
        tasks.run();
        EXPECT_EQ(results, (std::vector<int>{1, 1}));
        EXPECT_LT(secondsSince(start), 1.0);
    }
}

// A transport in a loop reads a burst larger than its buffer, and bytes that came after a
// wait gave up, without waiting for readiness it was told of already.
TEST(FiberLoopTest, ATransportTakesWhatItsSocketHoldsBeforeItWaits) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TcpTransport transport;
    ASSERT_EQ(transport.adopt(SocketDescriptor(fds[0])), TransportResult::Ok);
    const SocketDescriptor peer(fds[1]);
    const std::vector<uint8_t> burst(5000, 0x5A);
    ASSERT_EQ(write(peer.get(), burst.data(), burst.size()), 5000);
    Tasks tasks(1);
    std::vector<TransportResult> results;
    tasks[0] = [&] {
        uint8_t part[1000];
        for (int k = 0; k < 5; ++k)
            results.push_back(transport.receiveExactly(part, sizeof part, Clock::now() + 1s));
        results.push_back(transport.receiveExactly(part, 1, Clock::now() + 50ms));
        EXPECT_EQ(write(peer.get(), "y", 1), 1);
        FiberLoop::pause(20ms);
        const uint8_t request = 1;
        results.push_back(transport.sendAll(&request, 1, Clock::now() + 1s));
        results.push_back(transport.waitReadable(Clock::now() + 1s));
        results.push_back(transport.receiveExactly(part, 1, Clock::now() + 1s));
    };
    const Clock::time_point start = Clock::now();
    tasks.run();
    const auto ok = TransportResult::Ok;
    EXPECT_EQ(results, (std::vector<TransportResult>{ok, ok, ok, ok, ok, TransportResult::TimedOut,
                                                     ok, ok, ok}));
    EXPECT_LT(secondsSince(start), 0.5) << "a wait held what the socket had";
}

TEST(FiberLoopTest, ATaskThatThrowsHandsItsExceptionToTheLoopAndTheOthersGoOn) {
    bool othersDone = false;
    Tasks tasks(2);
    tasks[0] = [] {
        FiberLoop::pause(10ms);
        throw std::runtime_error("task failed");
    };
    tasks[1] = [&] {
        FiberLoop::pause(30ms);
        othersDone = true;
    };
    tasks.run();

    ASSERT_TRUE(tasks.failure(0));
    EXPECT_FALSE(tasks.failure(1));
    EXPECT_TRUE(othersDone);
    try {
        std::rethrow_exception(tasks.failure(0));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }

    // The loop and its fibers serve the next run.
    int runs = 0;
    Tasks next(2);
    next[0] = next[1] = [&] { ++runs; };
    next.run();
    EXPECT_EQ(runs, 2);
}

TEST(FiberLoopTest, ErrnoIsEachFibersOwnAcrossSwitches) {
    int seen[2] = {0, 0};
    Tasks tasks(2);
    for (int i = 0; i < 2; ++i)
        tasks[i] = [&seen, i] {
            errno = i == 0 ? EAGAIN : ETIMEDOUT;
            FiberLoop::pause(i == 0 ? 20ms : 10ms);
            seen[i] = errno;
        };
    errno = EINTR;
    tasks.run();
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(seen[0], EAGAIN);
    EXPECT_EQ(seen[1], ETIMEDOUT);
}

// The switch keeps the floating-point control state with the fiber, as it does errno.
TEST(FiberLoopTest, TheRoundingModeIsEachFibersOwnAcrossSwitches) {
    const int modes[2] = {FE_UPWARD, FE_TOWARDZERO};
    int seen[2] = {0, 0};
    Tasks tasks(2);
    for (int i = 0; i < 2; ++i)
        tasks[i] = [&seen, &modes, i] {
            std::fesetround(modes[i]);
            FiberLoop::pause(i == 0 ? 20ms : 10ms);
            seen[i] = std::fegetround();
        };
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    tasks.run();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(seen[0], FE_UPWARD);
    EXPECT_EQ(seen[1], FE_TOWARDZERO);
}

TEST(FiberLoopTest, OutsideALoopTheHooksBlockAsPollAndSleepDo) {
    SocketPair pair;
    EXPECT_FALSE(FiberLoop::inLoop());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(FiberLoop::waitReady(pair.reader(), POLLIN, start + 50ms), 0);
    EXPECT_GE(secondsSince(start), 0.05);
    ASSERT_EQ(write(pair.writer(), "x", 1), 1);
    EXPECT_EQ(FiberLoop::waitReady(pair.reader(), POLLIN, Clock::now() + 1s), 1);
    start = Clock::now();
    FiberLoop::pause(20ms);
    EXPECT_GE(secondsSince(start), 0.02);
}

// A recursive pthread mutex would let a second fiber of the holder's thread in; the
// fiber-aware Mutex lets it wait while the holder's fiber is suspended, and lets the
// holder enter again.
TEST(FiberLoopTest, AMutexHeldByAFiberKeepsTheOtherFibersOfItsThreadOut) {
    Mutex mutex("fiberTest");
    std::vector<std::string> order;
    Tasks tasks(2);
    tasks[0] = [&] {
        const Lock outer(mutex);
        order.push_back("first in");
        FiberLoop::pause(30ms);
        {
            const Lock again(mutex);
            order.push_back("first again");
        }
        order.push_back("first out");
    };
    tasks[1] = [&] {
        FiberLoop::pause(5ms);
        const Lock lock(mutex);
        order.push_back("second in");
    };
    tasks.run();
    EXPECT_EQ(order,
              (std::vector<std::string>{"first in", "first again", "first out", "second in"}));

    // A fiber that finds it held by another thread does not stop its loop.
    std::atomic<bool> threadHolds{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const Lock lock(mutex);
        threadHolds = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!threadHolds) std::this_thread::sleep_for(1ms);
    bool fiberIn = false;
    Tasks waiting(2);
    waiting[0] = [&] {
        const Lock lock(mutex);
        fiberIn = true;
    };
    waiting[1] = [&] {
        FiberLoop::pause(30ms);
        EXPECT_FALSE(fiberIn);
        release = true;
    };
    waiting.run();
    holder.join();
    EXPECT_TRUE(fiberIn);
}

}  // namespace
