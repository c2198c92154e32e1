// The records of the transfer actions and of their data requests, whole lines in
// order: what a reader of the log (or a tool that parses it) sees for each transfer
// kind and layout, and for a failed transfer.
#include <regex>
#include <sstream>
#include <vector>

#include "TransferSuite.h"

namespace transfer_test {
namespace {

using Lines = std::vector<std::string>;

// "TIME 0.03s VEXLOR/RECV(thread 1): text" and "DELAY 1.7ms VEXLOR/SEND(thread 1): text"
// as "RECV: text". The records of each register's values (DATA details, "plc/dev/reg,
// ...") are left out: their own suites check them.
Lines recordsOf(const std::string& log, const std::string& plcName) {
    static const std::regex record(
        R"re(^(TIME|DELAY) [0-9.e+-]+m?s VEXLOR/([A-Z]+)\(thread \d+\): (.*)$)re");
    Lines lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch parts;
        if (!std::regex_match(line, parts, record)) {
            lines.push_back("unparsed: " + line);
            continue;
        }
        if (parts[3].str().rfind(plcName + "/", 0) == 0) continue;
        lines.push_back(parts[2].str() + ": " + parts[3].str());
    }
    return lines;
}

class RecordTest : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        makeControllerAndPeer();
        // The records of Snap7's engine, whichever engine is the default.
        ClusterConfig config;
        config.setS7Engine(S7Engine::Snap7);
        plc_->getCluster()->setConfiguration(config);
        plc_->connect(NO_SYNCHRO, true, false);
        ASSERT_TRUE(plc_->isConnected(false));
    }

    // The records `transfer` writes with the action and data topics on.
    template <typename Transfer>
    Lines recordsOfTransfer(Transfer transfer) const {
        const vexlor_test::LogMaskGuard topics(RECV | SEND | DATA | ERROR);
        testing::internal::CaptureStderr();
        transfer();
        return recordsOf(testing::internal::GetCapturedStderr(), plc_->getName());
    }

    std::string data(const char* verb, uint64_t area, uint64_t offset, uint64_t size) const {
        const std::string tail = ", byte-size: " + std::to_string(size);
        if (GetParam().s7)
            return std::string("DATA: ") + verb + " data, DBn: " + std::to_string(area) +
                   ", ofs: " + std::to_string(offset) + tail;
        return std::string("DATA: ") + verb + " data, address: %MW" +
               std::to_string((area + offset) / 2) + tail;
    }

    // What one-device and all-device transfers of `block` write.
    Lines expected(bool send, bool allDevices, const std::string& block, uint64_t address,
                   uint64_t size) const {
        const Layout& layout = GetParam();
        const char* verb = send ? "Write" : "Read";
        const std::string topic = send ? "SEND: " : "RECV: ";
        const std::string action = send ? "SendAction (execute/ " : "RecvAction (execute/ ";
        const std::string done = topic + "done for block: " + block;
        if (layout.blockMode && allDevices)
            return {
                topic + action + "BlockMode): " + (send ? "block: " : "") + block + ", 3 device(s)",
                data(verb, address, 0, 3 * size), done};
        if (layout.blockMode)
            return {topic + action + "BlockMode): " + (send ? "" : ", ") +
                        "device: second, block: " + block,
                    data(verb, address, layout.device[1] * size, size), done};
        Lines lines;
        for (int d = allDevices ? 0 : 1; d < (allDevices ? 3 : 2); ++d) {
            // The all-device send record has two blanks after the colon.
            const std::string blanks = send && allDevices ? ":  " : ": ";
            lines.push_back(topic + action + "DeviceMode)" + blanks + "device: " + deviceNames[d] +
                            ", block: " + block);
            lines.push_back(data(verb, layout.device[d], address, size));
            lines.push_back(done);
        }
        return lines;
    }
};

TEST_P(RecordTest, EachTransferKindHasItsRecords) {
    const Layout& layout = GetParam();
    Device* second = plc_->getDevice("second");
    EXPECT_EQ(recordsOfTransfer([&] { EXPECT_EQ(plc_->recv("Acq"), 0); }),
              expected(false, true, "Acq", layout.acq, acqSize));
    EXPECT_EQ(recordsOfTransfer([&] { EXPECT_EQ(second->recv("Acq"), 0); }),
              expected(false, false, "Acq", layout.acq, acqSize));
    EXPECT_EQ(recordsOfTransfer([&] { EXPECT_EQ(plc_->send("Setting"), 0); }),
              expected(true, true, "Setting", layout.setting, settingSize));
    EXPECT_EQ(recordsOfTransfer([&] { EXPECT_EQ(second->send("Setting"), 0); }),
              expected(true, false, "Setting", layout.setting, settingSize));
}

// A failed transfer: the exception's record, then the action's own.
TEST_P(RecordTest, AFailedTransferNamesItsAction) {
    const std::string mode = GetParam().blockMode ? "BlockMode" : "DeviceMode";
    const auto failure = [&](const char* action, const char* block) {
        return "ERROR: " + std::string(action) + " (execute/ " + mode + ")" +
               (GetParam().blockMode ? std::string(" for block ") + block + " has failed"
                                     : std::string(" failed"));
    };
    plc_->setReadBlockAttributes("Acq", GetParam().window, 0, 2);
    plc_->setWriteBlockAttributes("Setting", GetParam().window, 0, 2);
    const Lines recv =
        recordsOfTransfer([&] { EXPECT_EQ(plc_->recv("Acq"), COMM_BLOCK_RESIZING_NOT_ALLOWED); });
    const Lines send = recordsOfTransfer(
        [&] { EXPECT_EQ(plc_->send("Setting"), COMM_BLOCK_RESIZING_NOT_ALLOWED); });
    // The exception records itself when raised, the action logs its text; both carry
    // the raising line, which edits move.
    const std::string message =
        "interface/core/PLCAction\\.cpp:\\d+,? Data-block resizing is allowed only with single "
        "device access \\(send/recv\\)\\.";
    const std::regex raised("^ERROR: \\[7/39\\] " + message + "$");
    const std::regex logged("^ERROR: 7/39 " + message + "$");
    for (const auto& c : {std::make_pair(recv, failure("RecvAction", "Acq")),
                          std::make_pair(send, failure("SendAction", "Setting"))}) {
        ASSERT_EQ(c.first.size(), 3u) << testing::PrintToString(c.first);
        EXPECT_TRUE(std::regex_match(c.first[0], raised)) << c.first[0];
        EXPECT_TRUE(std::regex_match(c.first[1], logged)) << c.first[1];
        EXPECT_EQ(c.first[2], c.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordTest, ::testing::ValuesIn(vexlor_test::layouts),
                         layoutName);

}  // namespace
}  // namespace transfer_test
