// No failure reads as success: a task that throws something other than a
// VexlorException gives UNEXPECTED_ERROR with its text in the log, in a worker transfer
// and in a group member's fiber (the group transfer's path), and the log goes to a
// client's sink instead of standard error.
#include <gtest/gtest.h>
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/FailureResult.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/Thread.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vexlor;

namespace {

class ThrowingAction : public Action {
public:
    ThrowingAction() : Action(nullptr) {}
    int32_t execute(const Context* /*pContext*/) override {
        throw std::runtime_error("the codec broke");
    }
};

// The ERROR records written meanwhile, through a sink; standard error stays empty.
class SinkCapture {
public:
    SinkCapture() : topics_(Log::topics_.load()) {
        Log::topics_ = ERROR;
        Log::setSink([this](uint64_t topic, const std::string& record) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if ((topic & ERROR) != 0) records_.push_back(record);
        });
        testing::internal::CaptureStderr();
    }
    ~SinkCapture() {
        Log::setSink(nullptr);
        Log::topics_ = topics_;
    }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    // Whether one record ends with `text`; ends the capture of standard error, which
    // must be empty.
    bool heard(const std::string& text) {
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& record : records_)
            if (record.size() >= text.size() &&
                record.compare(record.size() - text.size(), text.size(), text) == 0)
                return true;
        ADD_FAILURE() << "no record ends with: " << text << " (" << records_.size()
                      << " records)";
        return false;
    }

private:
    uint64_t topics_;
    std::mutex mutex_;
    std::vector<std::string> records_;
};

TEST(FailureResultTest, AWorkerTransferThatThrowsIsAFailureWithItsText) {
    SinkCapture log;
    ThrowingAction action;
    Task<WrapperAction> task(&WrapperAction::function, WrapperAction(&action));
    Thread<WrapperAction> worker;
    worker.schedule(&task, nullptr);
    EXPECT_EQ(worker.waitForTaskCompletion(), UNEXPECTED_ERROR);
    EXPECT_TRUE(log.heard("[Thread::execute] ERROR: during execution:the codec broke"));
}

TEST(FailureResultTest, AGroupMemberThatThrowsIsAFailureWithItsText) {
    SinkCapture log;
    FiberLoop& loop = FiberLoop::ofThisThread();
    std::exception_ptr failures[2];
    int32_t ran = 0;
    loop.add([](void*) { throw std::runtime_error("the codec broke"); }, nullptr, &failures[0]);
    loop.add([](void* ran) { *static_cast<int32_t*>(ran) = 1; }, &ran, &failures[1]);
    loop.run();
    EXPECT_EQ(ran, 1);  // the other member ran on
    EXPECT_FALSE(failures[1]);
    EXPECT_EQ(failureResult(failures[0], "[Cluster::transferOnAll]"), UNEXPECTED_ERROR);
    EXPECT_TRUE(log.heard("[Cluster::transferOnAll] ERROR: during execution:the codec broke"));
}

TEST(FailureResultTest, ALibraryFailureKeepsItsCode) {
    const int32_t code = guardedResult(
        []() -> int32_t {
            throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_BLOCK_NAME, "Acq");
        },
        "A transfer");
    EXPECT_EQ(code, PARAM_UNKNOWN_BLOCK_NAME);
    EXPECT_EQ(guardedResult([] { return int32_t{7}; }, "A transfer"), 7);
}

}  // namespace
