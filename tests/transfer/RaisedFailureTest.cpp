// Below the public transfers a failure is raised, and the block's task turns it into the
// code once: the same failure, with the same records, whether it comes back raised
// (Device::sendOrRaise and recvOrRaise) or as the code of Device::send and recv, and
// a group transfer's worker returns it too.

#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "TransferSuite.h"

namespace transfer_test {
namespace {

using Lines = std::vector<std::string>;

// Beyond the 16-bit areas of both protocols, and odd: refused before a request is sent.
constexpr uint64_t refusedArea = 70001;

class RaisedFailureTest : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        makeControllerAndPeer();
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
    }

    // The ERROR records `run` writes, without their time stamps.
    static Lines errorsOf(const std::function<void()>& run) {
        const vexlor_test::LogMaskGuard topics(ERROR);
        testing::internal::CaptureStderr();
        run();
        static const std::regex stamp(R"(^TIME [0-9.e+-]+m?s VEXLOR/ERROR\(thread \d+\): )");
        Lines lines;
        std::istringstream in(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, stamp, ""));
        return lines;
    }
};

struct Direction {
    const char* block;
    std::function<int32_t(Device&)> returning;
    std::function<int32_t(Device&)> raising;
    std::function<void(PLC&, uint64_t area)> setWindow;
};

const Direction directions[] = {
    {"Acq", [](Device& d) { return d.recv("Acq"); },
     [](Device& d) { return d.recvOrRaise("Acq"); },
     [](PLC& plc, uint64_t area) { plc.setReadBlockAttributes("Acq", area, 0, 2); }},
    {"Setting", [](Device& d) { return d.send("Setting"); },
     [](Device& d) { return d.sendOrRaise("Setting"); },
     [](PLC& plc, uint64_t area) { plc.setWriteBlockAttributes("Setting", area, 0, 2); }}};

TEST_P(RaisedFailureTest, TheRaisedFailureIsTheReturnedCodeWithTheSameRecords) {
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.block);
        d.setWindow(*plc_, refusedArea);
        peer_->clearRequests();
        Device& second = *plc_->getDevice("second");
        int32_t returned = 0;
        const Lines returnedRecords = errorsOf([&] { returned = d.returning(second); });
        int32_t raised = 0;
        const Lines raisedRecords = errorsOf([&] {
            try {
                d.raising(second);
                ADD_FAILURE() << "the refused window raised nothing";
            } catch (const VexlorException& ex) {
                raised = ex.getCode();
            }
        });
        EXPECT_NE(returned, 0);
        EXPECT_EQ(raised, returned);
        EXPECT_FALSE(returnedRecords.empty());
        EXPECT_EQ(raisedRecords, returnedRecords);
        // Refused before the request: the link stays.
        EXPECT_TRUE(plc_->isConnected(false));
        EXPECT_TRUE(peer_->requests().empty());
    }
}

// The one result that is no failure of the transfer itself: nothing moved.
TEST_P(RaisedFailureTest, ALinkThatDoesNotOpenIsReturnedNotRaised) {
    const Layout& layout = GetParam();
    PLC* absent = controller(dataFile(layout.file), layout.s7 ? "plc-s7-2" : "plc-mb-2");
    absent->connect(NO_SYNCHRO, false, false);
    Device& second = *absent->getDevice("second");
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.block);
        EXPECT_EQ(d.raising(second), COMM_NOT_CONNECTED_YET);
        EXPECT_EQ(d.returning(second), COMM_NOT_CONNECTED_YET);
    }
}

// Raised on a worker thread, the failure comes back as the group's code: never as
// success, never as the worker's report of an escaped exception.
TEST_P(RaisedFailureTest, AGroupTransferReturnsTheFailureRaisedOnItsWorker) {
    Cluster& group = *plc_->getCluster();
    plc_->setReadBlockAttributes("Acq", GetParam().window, 0, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(group.recv("Acq"), COMM_BLOCK_RESIZING_NOT_ALLOWED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[Thread::execute]"), std::string::npos) << err;

    plc_->resetReadBlockAttributes("Acq");
    EXPECT_EQ(group.recv("Acq"), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RaisedFailureTest, ::testing::ValuesIn(vexlor_test::layouts),
                         layoutName);

}  // namespace
}  // namespace transfer_test
