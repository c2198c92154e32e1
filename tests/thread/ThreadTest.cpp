/*
 * Hands tasks to a worker thread and checks the hand-over from the client's side. A test action is
 * wrapped in a task, schedule passes that task to the worker, and waitForTaskCompletion blocks
 * until it has run and returns its result. The two calls belong together: the worker stays taken
 * until the client that scheduled has also waited. Other tests cover a body that throws, a worker
 * that never gets a task, and priorities under time-sharing.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/Thread.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Vexlor;

namespace {

// An action whose body the test chooses; it counts its runs and notes its thread.
class ProbeAction : public Action {
public:
    explicit ProbeAction(std::function<void()> body = [] {})
        : Action(nullptr), body_(std::move(body)) {}

    int32_t execute(const Context* /*pContext*/) override {
        runner_ = pthread_self();
        // Counted before the body, so a run whose body throws still counts.
        ++runs_;
        body_();
        return 0;
    }

    int runs() const { return runs_; }
    pthread_t runner() const { return runner_; }

private:
    std::function<void()> body_;
    std::atomic<int> runs_{0};
    // Not atomic, unlike runs_: the worker writes it, and the test reads it only after
    // waitForTaskCompletion has returned.
    pthread_t runner_{};
};

// A one-shot gate a task waits on.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate makes the order irrelevant: a gate opened earlier lets the caller straight
        // through, and a spurious wake-up goes back to waiting.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

using WorkerTask = Task<WrapperAction>;

// The wrapper gets the action's address, so the action must outlive the task. The tests declare
// actions, tasks and worker in that order, which destroys the worker first.
WorkerTask taskOf(ProbeAction& action) {
    return WorkerTask(&WrapperAction::function, WrapperAction(&action));
}

}  // namespace

TEST(ThreadTest, IdleWorkersStartAndStop) {
    for (int i = 0; i < 20; ++i) {
        Thread<WrapperAction> worker;
    }
}

TEST(ThreadTest, TaskRunsOnceInTheWorkerBeforeTheWaitReturns) {
    std::atomic<bool> finished{false};
    ProbeAction action([&] {
        // Gives a wait that returns too early time to be caught with finished still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    WorkerTask task = taskOf(action);
    Thread<WrapperAction> worker;

    worker.schedule(&task, nullptr);
    worker.waitForTaskCompletion();

    EXPECT_TRUE(finished);
    EXPECT_EQ(action.runs(), 1);
    EXPECT_FALSE(pthread_equal(action.runner(), pthread_self()));

    // The worker is free again for the next hand-over.
    worker.schedule(&task, nullptr);
    worker.waitForTaskCompletion();
    EXPECT_EQ(action.runs(), 2);
}

TEST(ThreadTest, SecondClientWaitsUntilTheFirstHasWaited) {
    Gate firstTaskMayEnd;
    Gate firstClientMayWait;
    // Each event takes the next number from 1 up, so a 0 in the variables below means "has not
    // happened yet".
    std::atomic<int> sequence{0};
    std::atomic<int> firstTaskEnded{0};
    std::atomic<int> secondScheduleReturned{0};
    std::atomic<int> secondTaskStarted{0};
    std::atomic<bool> firstScheduled{false};

    ProbeAction first([&] {
        firstTaskMayEnd.pass();
        firstTaskEnded = ++sequence;
    });
    ProbeAction second([&] { secondTaskStarted = ++sequence; });
    WorkerTask firstTask = taskOf(first);
    WorkerTask secondTask = taskOf(second);
    Thread<WrapperAction> worker;

    std::thread client1([&] {
        worker.schedule(&firstTask, nullptr);
        // Set only after schedule has returned, so the second client starts when the worker is
        // already taken.
        firstScheduled = true;
        firstClientMayWait.pass();
        worker.waitForTaskCompletion();
    });
    while (!firstScheduled) std::this_thread::yield();
    std::thread client2([&] {
        worker.schedule(&secondTask, nullptr);
        secondScheduleReturned = ++sequence;
        worker.waitForTaskCompletion();
    });
    // The pauses give the second client time to get through schedule if it wrongly
    // could: first while the first task runs, then after it ended but before its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT rather than ASSERT: a fatal failure would leave the test with both threads joinable,
    // and their destructors would terminate the process.
    EXPECT_EQ(secondScheduleReturned, 0);
    firstTaskMayEnd.open();
    while (firstTaskEnded == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(secondScheduleReturned, 0);
    firstClientMayWait.open();
    client1.join();
    client2.join();

    EXPECT_EQ(first.runs(), 1);
    EXPECT_EQ(second.runs(), 1);
    // The first task ends as 1; the second client's return from schedule and its task's start take
    // 2 and 3 in either order, so they are not compared with each other.
    EXPECT_GT(secondScheduleReturned, firstTaskEnded);
    EXPECT_GT(secondTaskStarted, firstTaskEnded);
}

struct EscapingCase {
    const char* name;
    std::function<void()> raise;
    const char* line;
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the object's
// bytes.
void PrintTo(const EscapingCase& c, std::ostream* os) { *os << c.name; }

class ThreadEscapeTest : public testing::TestWithParam<EscapingCase> {};

TEST_P(ThreadEscapeTest, ThrowingTaskLeavesTheWorkerReady) {
    ProbeAction throwing(GetParam().raise);
    ProbeAction next;
    WorkerTask throwingTask = taskOf(throwing);
    WorkerTask nextTask = taskOf(next);
    Thread<WrapperAction> worker;

    // The failure is the task's result, and its text an ERROR record of the log.
    const uint64_t topics = Log::topics_;
    // The topic mask is shared by the whole process, so the old value is put back before the
    // checks.
    Log::topics_ = ERROR;
    testing::internal::CaptureStderr();
    worker.schedule(&throwingTask, nullptr);
    const int32_t failed = worker.waitForTaskCompletion();
    worker.schedule(&nextTask, nullptr);
    const int32_t afterwards = worker.waitForTaskCompletion();
    const std::string err = testing::internal::GetCapturedStderr();
    Log::topics_ = topics;

    EXPECT_EQ(failed, UNEXPECTED_ERROR);
    EXPECT_EQ(afterwards, 0);
    EXPECT_EQ(throwing.runs(), 1);
    EXPECT_EQ(next.runs(), 1);
    EXPECT_NE(err.find(std::string("VEXLOR/ERROR")), std::string::npos) << err;
    // The added newline pins the end of the record: nothing may follow the expected text.
    EXPECT_NE(err.find(std::string(GetParam().line) + "\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, ThreadEscapeTest,
    testing::Values(EscapingCase{"Standard", [] { throw std::runtime_error("boom"); },
                                 "[Thread::execute] ERROR: during execution:boom"},
                    EscapingCase{
                        "Other", [] { throw 7; },
                        "[Thread::execute] ERROR: during execution - unknown exception received"}),
    [](const testing::TestParamInfo<EscapingCase>& info) { return info.param.name; });

TEST(ThreadTest, PriorityUnderTimeSharing) {
    ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
    Thread<WrapperAction> worker;
    EXPECT_EQ(worker.getPriority(), 0u);
    try {
        // Linux accepts only priority 0 under SCHED_OTHER, so 5 must be refused.
        worker.setPriority(5);
        FAIL() << "a real-time priority under SCHED_OTHER was accepted";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Cannot set dynamically schedparams: Invalid argument");
    }
    EXPECT_NO_THROW(worker.setPriority(0));
    EXPECT_EQ(worker.getPriority(), 0u);
}
