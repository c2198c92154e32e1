// A process with more descriptors open than select() can take (FD_SETSIZE, 1,024) still
// reaches its controllers. The simulators run as processes of their own: in this one,
// the peers' sockets would be numbered beyond 1,024 as well.
#include <ChildProcess.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <chrono>
#include <memory>

#include "ClusterSettings.h"
#include "FaultTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr int HIGHEST = 2100;  // Snap7 used to crash beyond about 2,000

// Every free descriptor number up to HIGHEST taken, for as long as the object lives.
class ManyDescriptors {
public:
    ManyDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        if (raised.rlim_cur < HIGHEST + 64) raised.rlim_cur = HIGHEST + 64;
        if (raised.rlim_max < raised.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (fd >= HIGHEST) break;
        }
    }
    ~ManyDescriptors() {
        for (int fd : fds_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    ManyDescriptors(const ManyDescriptors&) = delete;
    ManyDescriptors& operator=(const ManyDescriptors&) = delete;

    bool ok() const { return !fds_.empty() && fds_.back() >= HIGHEST; }
    // Frees one number below FD_SETSIZE.
    void freeOneLow() {
        for (auto it = fds_.begin(); it != fds_.end(); ++it) {
            if (*it >= FD_SETSIZE) continue;
            ::close(*it);
            fds_.erase(it);
            return;
        }
    }

private:
    rlimit saved_{};
    std::vector<int> fds_;
};

int nextDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

class DescriptorTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (IsSkipped()) return;
        s7Sim_ = simulator("fault_s7.vexlorparam", "127.0.0.11");
        mbSim_ = simulator("fault_mb.vexlorparam", "127.0.0.20");
    }

    void TearDown() override {
        ControllerTest::TearDown();
        s7Sim_.reset();
        mbSim_.reset();
    }

    static std::unique_ptr<plcsim_test::ChildProcess> simulator(const char* file,
                                                                const char* address) {
        auto child = std::make_unique<plcsim_test::ChildProcess>(std::vector<std::string>{
            VEXLOR_PLCSIM_COMMAND, "--param", dataFile(file), "--address", address});
        const std::string line = child->readLine(std::chrono::seconds(10));
        EXPECT_TRUE(contains(line, "serving")) << line << child->errors();
        return child;
    }

    static void expectTransfers(PLC* plc) {
        SCOPED_TRACE(plc->getName());
        EXPECT_TRUE(plc->isConnected(false));
        const std::vector<RegisterState> before = registersOf(plc);
        EXPECT_EQ(plc->recv("Acq"), 0);
        expectReceived(registersOf(plc), 0, before);  // the simulators' memory is zero
    }

    std::unique_ptr<plcsim_test::ChildProcess> s7Sim_;
    std::unique_ptr<plcsim_test::ChildProcess> mbSim_;
};

TEST_F(DescriptorTest, ControllersConnectAndReconnectBeyondFdSetSize) {
    PLC* s7 = controller("plc-s7-1", "fault_s7.vexlorparam", "FaultClass");
    PLC* mb = controller("plc-mb-1", "fault_mb.vexlorparam", "FaultClass");
    s7->getConnection();  // made while low numbers are free
    mb->getConnection();
    const ManyDescriptors many;
    if (!many.ok()) GTEST_SKIP() << "cannot open " << HIGHEST << " descriptors";
    ASSERT_GT(nextDescriptor(), HIGHEST);

    for (PLC* plc : {s7, mb}) {
        plc->connect(NO_SYNCHRO, true, false);
        expectTransfers(plc);
        plc->disconnect();
        TsCounter::advanceTestClock(2 * SECOND);
        plc->connect(NO_SYNCHRO, true, false);
        expectTransfers(plc);
    }
}

// Snap7's client cannot take a socket numbered FD_SETSIZE or more: without a low number the S7
// opening is refused and said so, rather than letting Snap7 write past its fd_set.
TEST_F(DescriptorTest, S7OpeningWithoutALowDescriptorIsRefusedCleanly) {
    ManyDescriptors many;
    if (!many.ok()) GTEST_SKIP() << "cannot open " << HIGHEST << " descriptors";
    PLC* s7 = controller("plc-s7-1", "fault_s7.vexlorparam", "FaultClass");
    PLC* mb = controller("plc-mb-1", "fault_mb.vexlorparam", "FaultClass");
    // The library's own engine takes any descriptor number: this case is Snap7's alone.
    vexlor_test::configure(s7->getCluster(), [&](Vexlor::ClusterConfig& c) { c.setS7Engine(S7Engine::Snap7); });
    Log::topics_ = ERROR;
    std::string message;
    const std::string log = stderrOf([&] { message = notOpenedMessage(s7); });
    EXPECT_FALSE(s7->isConnected(false));
    EXPECT_TRUE(contains(log, "no descriptor below 1024 is free")) << log;
    EXPECT_TRUE(endsWith(message, "plc-s7-1 (127.0.0.11:102): no descriptor below 1024 is free"))
        << message;
    mb->connect(NO_SYNCHRO, true, false);
    expectTransfers(mb);

    // With a low number free again, the next attempt on the schedule opens the link.
    many.freeOneLow();
    many.freeOneLow();
    TsCounter::advanceTestClock(2 * SECOND);
    EXPECT_EQ(s7->recv("Acq"), 0);
    expectTransfers(s7);
}

}  // namespace
