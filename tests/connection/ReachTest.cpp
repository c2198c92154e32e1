// Reaching a controller: its port, the design's time-outs, the reason a link did not
// open, and the results of transfers on an enabled link that is not open.
#include <LibmodbusServer.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <functional>
#include <string>
#include <vector>

#include "ConnectionTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr const char* blockFile = "blk_mb_block.vexlorparam";

// A TCP listener that never accepts: the kernel completes the handshake, no reply
// ever comes. Full (a backlog of one, taken by a connection of its own), it lets the
// next handshakes go unanswered: a connection that never opens.
class SilentListener {
public:
    SilentListener(const char* address, uint16_t port, bool full = false) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address, &addr.sin_addr);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(fd_, full ? 0 : 8) == 0;
        if (!ok_ || !full) return;
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = connect(filler_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SilentListener() {
        if (filler_ >= 0) close(filler_);
        close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool ok() const noexcept { return ok_; }

private:
    int fd_ = -1;
    int filler_ = -1;
    bool ok_ = false;
};

struct RegisterState {
    std::string value;
    timeval stamp;
    bool operator==(const RegisterState& other) const {
        return value == other.value && stamp.tv_sec == other.stamp.tv_sec &&
               stamp.tv_usec == other.stamp.tv_usec;
    }
};

std::vector<RegisterState> stateOf(const PLC* plc) {
    std::vector<RegisterState> states;
    for (const std::string& label : plc->getDeviceList())
        for (const char* block : {"Acq", "Param"})
            for (Register* reg : plc->getDevice(label)->getRegisterCollection(block))
                states.push_back({reg->getInputValAsString(), reg->getTimeStamp()});
    return states;
}

// The message connecting now raises; empty (and a failure) when it raised nothing.
std::string connectFailure(PLC* plc) {
    try {
        plc->connect(NO_SYNCHRO, true, false);
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), COMM_NOT_CONNECTED_YET);
        return ex.getMessage();
    }
    ADD_FAILURE() << "the link opened";
    return std::string();
}

class ReachTest : public ControllerTest {
protected:
    static PLC* modbusController(const std::string& host, double connectSeconds = 2.0,
                                 double replySeconds = 2.0) {
        Cluster* cluster = Service::getInstance(0, nullptr)->getCluster("ReachClass", "1");
        ClusterConfig config;
        config.setConnectTimeout(connectSeconds);
        config.setReplyTimeout(replySeconds);
        if (cluster->getPLCMap().empty()) cluster->setConfiguration(config);
        return cluster->getPLC(host, dataFile(blockFile));
    }
};

}  // namespace

TEST_F(ReachTest, AModbusControllerIsReachedOnItsPort) {
    LibmodbusServer server;
    server.fillPattern();
    ASSERT_TRUE(server.start(REAL_PLC_IP, 5020));
    PLC* onPort = modbusController(std::string(REAL_PLC) + ":5020");
    onPort->connect(NO_SYNCHRO, true, false);
    EXPECT_TRUE(onPort->isConnected(false));
    EXPECT_EQ(onPort->recv("Acq"), 0);
    const uint16_t first = onPort->getDevice("second")->getRegister("a")->getValUInt16();
    EXPECT_EQ(first, LibmodbusServer::registerPattern(500));  // byte 1000, device 0

    // The same host on 502, where nothing listens, is another controller.
    PLC* onOwnPort = modbusController(REAL_PLC);
    EXPECT_NE(onOwnPort, onPort);
    EXPECT_TRUE(
        endsWith(connectFailure(onOwnPort), "plc-mb-1 (127.0.0.20:502): connection refused"));
}

// The reason is what the system said; connect names controller, address and port.
TEST_F(ReachTest, ALinkThatDoesNotOpenSaysWhy) {
    ASSERT_TRUE(makeUnreachable(UNREACHABLE_PLC_IP));
    const SilentListener silent(SILENT_PLC_IP, 502);
    ASSERT_TRUE(silent.ok());
    const SilentListener full("127.0.0.21", 502, true);  // plc-mb-2
    ASSERT_TRUE(full.ok());
    struct Case {
        const char* host;
        double connectSeconds;
        double replySeconds;
        const char* tail;
    } const cases[] = {
        {REFUSING_PLC, 2.0, 2.0, "plc-mb-3 (127.0.0.22:502): connection refused"},
        {UNREACHABLE_PLC, 2.0, 2.0, "plc-unreachable (127.0.0.50:502): no route to host"},
        {SILENT_PLC, 0.3, 0.3,
         "plc-silent (127.0.0.40:502): not open within the connection time-out of 0.3 s"},
        {"plc-mb-2", 0.3, 2.0, "plc-mb-2 (127.0.0.21:502): no connection within 0.3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        PLC* plc = modbusController(c.host, c.connectSeconds, c.replySeconds);
        const Stopwatch watch;
        const std::string message = connectFailure(plc);
        // Both tries, every channel and every step together within the connection
        // time-out.
        EXPECT_LT(watch.seconds(), c.connectSeconds + 0.5);
        EXPECT_TRUE(endsWith(message, c.tail)) << message;
        const std::string tail = c.tail;
        EXPECT_EQ(plc->getConnection()->getFailureReason(), tail.substr(tail.find(": ") + 2));
        EXPECT_TRUE(plc->isEnabled());
        Service::deleteInstance();
    }
}

// Every transfer call returns 38 on an enabled link that did not open, or whose next
// attempt is not due yet, and moves nothing; disabled, they return 0 as before.
TEST_F(ReachTest, TransfersOnALinkThatIsNotOpenSayCommNotConnectedYet) {
    const std::pair<const char*, std::function<int32_t(PLC*)>> calls[] = {
        {"PLC::recv", [](PLC* plc) { return plc->recv("Param"); }},
        {"PLC::send", [](PLC* plc) { return plc->send("Param"); }},
        {"Device::recv", [](PLC* plc) { return plc->getDevice("first")->recv("Param"); }},
        {"Device::send", [](PLC* plc) { return plc->getDevice("first")->send("Param"); }},
        {"Cluster::recv", [](PLC* plc) { return plc->getCluster()->recv("Param"); }},
        {"Cluster::send", [](PLC* plc) { return plc->getCluster()->send("Param"); }},
    };
    PLC* plc = modbusController(REFUSING_PLC);
    const std::vector<RegisterState> never = stateOf(plc);
    for (const auto& call : calls) EXPECT_EQ(call.second(plc), 0) << call.first << " disabled";

    Log::topics_ = ERROR;
    const std::string log = stderrOf([&] {
        plc->connect(NO_SYNCHRO, false, false);
        for (int round = 0; round < 3; ++round) {
            for (const auto& call : calls)
                EXPECT_EQ(call.second(plc), COMM_NOT_CONNECTED_YET) << call.first;
            TsCounter::advanceTestClock(2 * SECOND);  // the next attempt is due
        }
    });
    EXPECT_EQ(stateOf(plc), never);
    // Three refused attempts for one reason: one record, and no failure of a transfer.
    EXPECT_EQ(occurrences(log, "could not be opened: connection refused"), 1) << log;
    EXPECT_EQ(occurrences(log, "has failed"), 0) << log;

    plc->disconnect();
    for (const auto& call : calls) EXPECT_EQ(call.second(plc), 0) << call.first << " disabled";
}

// The reason comes first: a refused link is no checksum of 0.
TEST_F(ReachTest, ConnectSaysWhyBeforeComparingChecksums) {
    Cluster* cluster = Service::getInstance(0, nullptr)->getCluster("ReachHeader", "1");
    PLC* plc = cluster->getPLC(REFUSING_PLC, dataFile("sim_mb_block.vexlorparam"));
    try {
        plc->connect(MASTER_SYNCHRO, true, true);
        FAIL() << "a refused link was connected";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), COMM_NOT_CONNECTED_YET);
        EXPECT_TRUE(endsWith(ex.getMessage(), "plc-mb-3 (127.0.0.22:502): connection refused"))
            << ex.getMessage();
    }
    EXPECT_TRUE(plc->isEnabled());
}
