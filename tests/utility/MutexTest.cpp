/*
 * Checks Mutex, Lock and Condition with real threads and through the records they write to stderr.
 * Log::topics_ selects which records appear and is shared by the whole process, so the fixture
 * saves it before a case and puts it back afterwards. Cases in which a second thread may block run
 * it in a Helper and poll atomic flags with waitFor, so that a wrong result ends as a failed
 * check. Trace cases set the topics, capture stderr around the calls and match the text they get.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <vexlor/interface/utility/Condition.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/Mutex.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Vexlor;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Destructors run while other exceptions unwind: none of these may throw.
static_assert(std::is_nothrow_destructible_v<Mutex>);
static_assert(std::is_nothrow_destructible_v<Lock>);
static_assert(std::is_nothrow_destructible_v<Condition>);

class MutexTest : public testing::Test {
protected:
    void SetUp() override { savedTopics_ = Log::topics_; }
    // TearDown also runs when a failed ASSERT leaves the case early, so the topics are restored
    // then too.
    void TearDown() override { Log::topics_ = savedTopics_; }

private:
    uint64_t savedTopics_ = 0;
};

// Polls about once a millisecond. The final read of flag decides, so a flag raised just as the
// deadline passes still counts as success.
bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return flag;
}

// Runs a helper thread that may stay blocked when the code under test is wrong:
// the case then leaves it behind instead of hanging. Its state is shared, so it
// stays alive for the thread.
class Helper {
public:
    // finished_ is declared before thread_ and so is built first. The thread holds its own copy of
    // the shared_ptr and can set the flag after body() returns, even when the Helper is gone.
    template <typename F>
    explicit Helper(F body)
        : finished_(std::make_shared<std::atomic<bool>>(false)),
          thread_([body, finished = finished_] {
              body();
              *finished = true;
          }) {}
    // Waits up to the 5 s default of waitFor. A finished thread joins at once; a stuck one is
    // detached, because destroying a joinable std::thread terminates the process.
    ~Helper() {
        if (waitFor(*finished_))
            thread_.join();
        else
            thread_.detach();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

// std::getline adds no empty entry after a final line feed: "a\nb\n" gives two lines, and no
// output gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Whether another thread finds the mutex free right now (never blocks).
bool freeForOtherThread(Mutex& mutex) {
    // The try-lock has to run in another thread: the mutex is recursive, so the thread that holds
    // it would succeed as well. get() waits for the answer, which keeps the captured reference
    // valid.
    return std::async(std::launch::async,
                      [&mutex] {
                          const int err = pthread_mutex_trylock(mutex.native());
                          if (err == 0) pthread_mutex_unlock(mutex.native());
                          return err == 0;
                      })
        .get();
}

TEST_F(MutexTest, OtherThreadWaitsUntilTheLastOfTwoUnlocks) {
    struct Shared {
        Mutex mutex{"readMux"};
        std::atomic<bool> started{false};
        std::atomic<bool> acquired{false};
    };
    const auto shared = std::make_shared<Shared>();
    shared->mutex.lock();
    // A second hold by the same thread must not block (checked without risking a hang).
    ASSERT_EQ(pthread_mutex_trylock(shared->mutex.native()), 0) << "not recursive";
    // Gives back the hold of the try-lock, so that the next lock() makes exactly two holds for the
    // two unlocks below.
    pthread_mutex_unlock(shared->mutex.native());
    shared->mutex.lock();

    const Helper other([shared] {
        shared->started = true;
        shared->mutex.lock();
        shared->acquired = true;
        shared->mutex.unlock();
    });
    ASSERT_TRUE(waitFor(shared->started));
    // started is set before the helper calls lock(), so the pause gives it time to reach the
    // mutex.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(shared->acquired);
    shared->mutex.unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(shared->acquired) << "proceeded while one hold was left";
    shared->mutex.unlock();
    EXPECT_TRUE(waitFor(shared->acquired));
}

TEST_F(MutexTest, LockTraceWritesThreeRecordsEndingWithTheName) {
    Mutex mutex("connMux");
    Log::topics_ = LOCK;
    testing::internal::CaptureStderr();
    mutex.lock();
    mutex.unlock();
    const std::vector<std::string> records = lines(testing::internal::GetCapturedStderr());
    Log::topics_ = 0;

    ASSERT_EQ(records.size(), 3u);
    // The time may print in exponent form such as 1e-05, hence the e, + and - in the character
    // class.
    const std::string prefix = R"(TIME [0-9.e+-]+s VEXLOR/LOCK\(thread [0-9]+\): )";
    EXPECT_THAT(records[0], MatchesRegex(prefix + "Waiting for lock: connMux"));
    EXPECT_THAT(records[1], MatchesRegex(prefix + "Has locked: connMux"));
    EXPECT_THAT(records[2], MatchesRegex(prefix + "Has unlocked: connMux"));
}

struct AllocCase {
    uint64_t topics;
    std::size_t records;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << "topics" << c.topics; }

class MutexAllocTraceTest : public MutexTest, public testing::WithParamInterface<AllocCase> {};

TEST_P(MutexAllocTraceTest, CreateAndDeleteAreDebugDetail) {
    Log::topics_ = GetParam().topics;
    testing::internal::CaptureStderr();
    { const Mutex mutex("bufferMux"); }
    const std::vector<std::string> records = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(records.size(), GetParam().records);
    if (records.size() == 2) {
        EXPECT_THAT(records[0], MatchesRegex(".*/ALLOC\\(thread [0-9]+\\): "
                                             "Mutex \\(create\\): bufferMux"));
        EXPECT_THAT(records[1], MatchesRegex(".*/ALLOC\\(thread [0-9]+\\): "
                                             "Mutex \\(delete\\): bufferMux"));
    }
}

// Both bits are needed: DEBUG | ALLOC yields the create and delete records, either bit alone
// yields none.
INSTANTIATE_TEST_SUITE_P(Topics, MutexAllocTraceTest,
                         testing::Values(AllocCase{DEBUG | ALLOC, 2}, AllocCase{ALLOC, 0},
                                         AllocCase{DEBUG, 0}));

TEST_F(MutexTest, LockHoldsForItsScopeAndReleasesOnException) {
    Mutex mutex("bufferMux");
    try {
        const Lock guard(mutex);
        EXPECT_FALSE(freeForOtherThread(mutex));
        // Unwinding destroys guard before the handler is entered, so the check after the catch
        // sees the mutex released.
        throw std::runtime_error("transfer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForOtherThread(mutex));
}

// wait() returns after one wake-up and a signal nobody waits for is lost.
TEST_F(MutexTest, SignalWithoutWaiterIsNotRemembered) {
    struct Shared {
        Condition condition{"threadCompletion"};
        std::atomic<bool> waiting{false};
        std::atomic<bool> woken{false};
    };
    const auto shared = std::make_shared<Shared>();
    Log::topics_ = LOCK;
    testing::internal::CaptureStderr();
    // Sent before the waiter exists; if it were kept, the wait() below would return without a
    // further signal.
    shared->condition.signal();

    const Helper waiter([shared] {
        shared->condition.lock();
        shared->waiting = true;
        shared->condition.wait();
        shared->woken = true;
        shared->condition.unlock();
    });
    ASSERT_TRUE(waitFor(shared->waiting));
    // The mutex is free again only once the waiter sits in wait().
    shared->condition.lock();
    shared->condition.unlock();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(shared->woken) << "an earlier signal was kept";

    shared->condition.lock();
    shared->condition.signal();
    shared->condition.unlock();
    EXPECT_TRUE(waitFor(shared->woken));
    // woken is set after wait() returns, so the record of the wake-up is already in the captured
    // text. Both threads write to it, so it is searched for parts instead of compared line by
    // line.
    const std::string trace = testing::internal::GetCapturedStderr();
    Log::topics_ = 0;
    EXPECT_THAT(trace, HasSubstr("): Waiting for condition: threadCompletion\n"));
    EXPECT_THAT(trace, HasSubstr("): Has get condition: threadCompletion\n"));
}

// The condition's own mutex carries its name, so both show alike in the trace.
TEST_F(MutexTest, ConditionRecordsCarryItsName) {
    Condition condition("taskCompletion");
    EXPECT_EQ(condition.mutex().getName(), "taskCompletion");
    Log::topics_ = LOCK;
    testing::internal::CaptureStderr();
    condition.lock();
    condition.signal();
    condition.unlock();
    condition.broadcast();  // writes nothing
    // lock() writes two records, signal() and unlock() one each, which makes four.
    const std::vector<std::string> records = lines(testing::internal::GetCapturedStderr());
    Log::topics_ = 0;

    ASSERT_EQ(records.size(), 4u);
    const char* const texts[] = {"Waiting for lock: taskCompletion", "Has locked: taskCompletion",
                                 "Has signaled condition: taskCompletion",
                                 "Has unlocked: taskCompletion"};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_THAT(records[i], testing::EndsWith(std::string("): ") + texts[i]));
}

}  // namespace
