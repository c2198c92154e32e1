/*
 * Exercises single connections against a local Snap7 server: opening, the reconnection schedule,
 * data-block transfers, diagnostics and recovery after an error. Most tests take the connection
 * from a PLC object, enable it, call it directly and compare return values with the log captured
 * from stderr. The reconnection delays run on a test clock that the tests advance by hand, so
 * waiting a minute costs no real time. The same tests run on two engines, and onSnap7Engine
 * selects the texts and counts that differ. Log topics must be set before the captured call, or
 * the expected records are not written.
 */
#include <S7TestServer.h>
#include <unistd.h>
#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/SNAP7Connection.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ConnectionTestSupport.h"

using namespace Vexlor;
using namespace vexlor_test;

namespace {

constexpr const char* S7_PLC = "plc-s7-1";
constexpr const char* S7_PLC_IP = "127.0.0.11";
constexpr const char* OTHER_S7_PLC = "plc-s7-2";
constexpr const char* OTHER_S7_PLC_IP = "127.0.0.12";
constexpr const char* SILENT = "plc-silent";
// In this file nothing listens here until the schedule test starts a server on it, so earlier
// attempts are refused at once and need no long time-out.
constexpr const char* SILENT_IP = "127.0.0.40";

// Exposes the recovery steps the protocol classes keep protected.
class OpenSNAP7Connection : public SNAP7Connection {
public:
    using Connection::checkError;
    using SNAP7Connection::SNAP7Connection;
};

// The recovery step of any controller's own connection.
struct RecoveryOf : Connection {
    // The protected member is named through RecoveryOf, which a derived class may do, yet the
    // pointer has the type of a Connection member. It can therefore be applied to the connection
    // of either engine, with no RecoveryOf object ever made.
    static bool run(Connection& conn, PLC* plc, int32_t err, bool retry) {
        return (conn.*(&RecoveryOf::checkError))(plc, err, retry);
    }
};

// What each engine writes where the records and messages name it.
std::string errorPrefix() { return onSnap7Engine() ? " SNAP7 Error: " : " S7 Error: "; }
// Gives the start of the record only; the caller appends controller, rack and slot, as in
// "plc-s7-1/0/2".
std::string connectRecord(const char* channel) {
    return std::string(onSnap7Engine() ? "SNAP7 connect (" : "S7 connect (") + channel +
           ") successful on PLC/rack/slot: ";
}

class S7ConnectionTest : public ControllerTest {
protected:
    // Data blocks are added before this call in the tests that need them. The address must be the
    // one the controller's name stands for, or the client finds no server.
    void startServer(const char* address = S7_PLC_IP) { ASSERT_EQ(server_.start(address), 0); }

    S7TestServer server_;
};

}  // namespace

TEST_F(S7ConnectionTest, DisabledConnectionAttemptsNothingUntilEnabled) {
    startServer();
    Log::topics_ = COMM;
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();

    // Without enabling, doOpen returns false before any attempt, so the log holds the refusal and
    // no sign of an opening.
    std::string err = stderrOf([&] { EXPECT_FALSE(conn->doOpen(plc)); });
    EXPECT_TRUE(contains(err, "The communication currently is not enabled"));
    EXPECT_FALSE(contains(err, "Attempt to open PLC connection"));

    // The result of enable tells whether the link is open, not whether enabling worked: here it is
    // false although the connection is enabled afterwards.
    err = stderrOf([&] { EXPECT_FALSE(conn->enable(plc, false)); });
    EXPECT_FALSE(contains(err, "Attempt to open PLC connection"));
    EXPECT_TRUE(conn->isEnabled());
    EXPECT_FALSE(conn->isConnected());

    // The first attempt of a connection's life is allowed at once.
    err = stderrOf([&] { EXPECT_TRUE(conn->doOpen(plc)); });
    // One try is enough when the server answers. A failing attempt makes two, as the schedule test
    // counts.
    EXPECT_EQ(occurrences(err, "Attempt to open PLC connection ...."), 1);
    EXPECT_TRUE(contains(err, "Connection with plc-s7-1:ConnClass/v1 is established."));
    EXPECT_TRUE(contains(err, "isConnected_:1"));
}

// Every transfer asks an open link whether it is open: at COMM (or DIAG, which the
// system log takes by default) that would be two records per transfer.
TEST_F(S7ConnectionTest, AnOpenLinkLogsItsCheckOnlyAsADebugDetail) {
    startServer();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    // The link is opened before the topics are set, so the records of the opening itself stay out
    // of the counts below.
    ASSERT_TRUE(conn->enable(plc, true));

    Log::topics_ = COMM | DIAG;
    std::string err = stderrOf([&] { EXPECT_TRUE(conn->doOpen(plc)); });
    EXPECT_FALSE(contains(err, "Start attempt to open connection"));
    EXPECT_FALSE(contains(err, "isConnected_:"));

    Log::topics_ = COMM | DEBUG;
    err = stderrOf([&] { EXPECT_TRUE(conn->doOpen(plc)); });
    // The total of two, with one of each text below, proves that the check writes no third record.
    EXPECT_EQ(occurrences(err, "VEXLOR/COMM(thread "), 2);
    EXPECT_EQ(occurrences(err, "Start attempt to open connection ..."), 1);
    EXPECT_EQ(occurrences(err, "isConnected_:1"), 1);
}

TEST_F(S7ConnectionTest, ReconnectionScheduleForAControllerThatNeverAnswers) {
    Log::topics_ = COMM;
    PLC* plc = controller(SILENT, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    // Enabled without opening, so that the first step of the table is also the first attempt.
    conn->enable(plc, false);

    const std::string prefix = "Connection with plc-silent:ConnClass/v1 has failed. ";
    const std::string urgent = "Next attempt to reconnect in 2s if requested. Remains: ";
    const std::string shortTerm = "Next attempt to reconnect in 20s if requested. Remains: ";
    const std::string periodic = "Periodic attempt to reconnect, delay 60s (logging off).";
    const std::string silent =
        "PLC does not respond anymore. It's probably stopped for a long time. Trying to "
        "reconnect with long-term delay";
    struct Step {
        int64_t advance;     // seconds on the test clock before doOpen
        std::string record;  // behind the prefix; empty: no attempt allowed
    };
    // Attempts fall at 0, 2, 4 and 6 s, then at 26, 46 and 66 s, then at 126 and 186 s. Each
    // record announces the delay before the next attempt: the one at 4 s still says 2 s, and the
    // one at 6 s starts the 20 s phase with three remaining. The steps with an empty record come
    // one second before the delay has passed (at 1, 25 and 125 s) and must attempt nothing.
    const std::vector<Step> steps = {
        {0, urgent + "3"},    {1, ""},  {1, urgent + "2"},    {2, urgent + "1"},
        {2, shortTerm + "3"}, {19, ""}, {1, shortTerm + "2"}, {20, shortTerm + "1"},
        {20, periodic},       {59, ""}, {1, silent},          {60, silent},
    };
    int stepNo = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++stepNo));
        // The clock moves before the call, so the advance is measured from the previous step,
        // whether or not that step made an attempt.
        TsCounter::advanceTestClock(step.advance * SECOND);
        const std::string err = stderrOf([&] { EXPECT_FALSE(conn->doOpen(plc)); });
        const std::vector<std::string> failures = recordsAfter(err, prefix);
        if (step.record.empty()) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(occurrences(err, "Attempt to open PLC connection"), 0);
        } else {
            // Comparing the whole list, not just searching it, also catches a second failure
            // record from the same attempt.
            EXPECT_EQ(failures, std::vector<std::string>{step.record});
            // One allowed attempt tries to open twice, yet writes only one failure record and uses
            // up one of the remaining count.
            EXPECT_EQ(occurrences(err, "Attempt to open PLC connection ...."), 2);
        }
    }

    // The controller answers again: the opening brings the delay back to 2 s.
    startServer(SILENT_IP);
    // The last failure set a delay of 60 s, so the running server is not tried before that time
    // has passed.
    TsCounter::advanceTestClock(60 * SECOND);
    EXPECT_TRUE(conn->doOpen(plc));
    server_.stop();
    conn->disable(plc);
    conn->enable(plc, false);
    std::string err = stderrOf([&] { EXPECT_FALSE(conn->doOpen(plc)); });
    // The attempt is allowed without advancing the clock, and the count starts again at three. The
    // next two checks, at 1 s and 2 s, show that the short delay is back as well.
    EXPECT_EQ(recordsAfter(err, prefix), std::vector<std::string>{urgent + "3"});
    TsCounter::advanceTestClock(1 * SECOND);
    err = stderrOf([&] { EXPECT_FALSE(conn->doOpen(plc)); });
    EXPECT_TRUE(recordsAfter(err, prefix).empty());
    TsCounter::advanceTestClock(1 * SECOND);
    err = stderrOf([&] { EXPECT_FALSE(conn->doOpen(plc)); });
    EXPECT_EQ(recordsAfter(err, prefix), std::vector<std::string>{urgent + "2"});

    // A client's own connect after a failed one is tried at once, not after the delay.
    err = stderrOf([&] { EXPECT_FALSE(conn->enable(plc, true)); });
    // The count is back at three although the previous record said two: an explicit connect
    // restarts the schedule and does not use up what is left of the old one.
    EXPECT_EQ(recordsAfter(err, prefix), std::vector<std::string>{urgent + "3"});
}

TEST_F(S7ConnectionTest, DisableClosesTheLinkAndOnlyLogsWhenNotEnabled) {
    startServer();
    Log::topics_ = COMM | DEBUG;
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();

    // Disabling a connection that is not enabled does not raise; it leaves a record and nothing
    // else.
    std::string err = stderrOf([&] { conn->disable(plc); });
    EXPECT_TRUE(contains(err, "Trying to disconnect a PLC that is not enabled: plc-s7-1"));

    ASSERT_TRUE(conn->enable(plc, true));
    err = stderrOf([&] { conn->disable(plc); });
    EXPECT_TRUE(contains(err, "Connection with plc-s7-1 (ConnClass/v1) is closed."));
    EXPECT_FALSE(conn->isEnabled());
    EXPECT_FALSE(conn->isConnected());
    // The server is still running, so this false comes from the disabled state and not from a
    // failed opening.
    EXPECT_FALSE(conn->doOpen(plc));
}

TEST_F(S7ConnectionTest, DataBlocksMoveBothWays) {
    // The reference gives the test a view of the server's own memory, so a write can be checked
    // there without trusting a read through the same connection.
    std::vector<uint8_t>& db = server_.addDataBlock(5, 64);
    startServer();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();

    // Disabled: nothing moves, nothing raises.
    std::vector<uint8_t> buffer(16, 0xEE);
    // A return of 0 does not prove that data moved: on a disabled connection the buffer keeps its
    // 0xEE bytes.
    EXPECT_EQ(conn->readData(plc, 5, 8, 16, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));

    // The link is not opened here; the write below opens it on demand.
    conn->enable(plc, false);
    std::vector<uint8_t> sent(16);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(conn->writeData(plc, 5, 8, 16, sent.data()), 0);
    // The server works on the block from its own threads, so the copy and the look at the
    // neighbours are made under the lock. Offset 8 with 16 bytes covers 8 to 23, which makes 7 and
    // 24 the nearest bytes that must stay 0.
    server_.lock(5);
    const std::vector<uint8_t> served(db.begin() + 8, db.begin() + 24);
    const bool untouchedBefore = db[7] == 0 && db[24] == 0;
    server_.unlock(5);
    EXPECT_EQ(served, sent);
    EXPECT_TRUE(untouchedBefore);

    std::vector<uint8_t> received(16);
    EXPECT_EQ(conn->readData(plc, 5, 8, 16, received.data()), 0);
    EXPECT_EQ(received, sent);
}

TEST_F(S7ConnectionTest, MissingDataBlockRaisesAndTheClientReadsAgain) {
    server_.addDataBlock(5, 8);
    startServer();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    conn->enable(plc, true);

    uint8_t buffer[8] = {};
    try {
        conn->readData(plc, 77, 0, 8, buffer);
        FAIL() << "a read of a missing data block succeeded";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        EXPECT_TRUE(contains(ex.getMessage(),
                             "Unexpected error: " + errorPrefix() + "CPU : Item not available"))
            << ex.getMessage();
    }
    // rfind with position 0 tests only the start of the text, so anything the engine adds behind
    // it is accepted.
    EXPECT_EQ(conn->getFailureReason().rfind("CPU : Item not available", 0), 0u)
        << conn->getFailureReason();
    // An error about one item is not a broken link: the connection stays open and the next read
    // works without reconnecting.
    EXPECT_TRUE(conn->isConnected());
    EXPECT_EQ(conn->readData(plc, 5, 0, 8, buffer), 0);
}

TEST_F(S7ConnectionTest, TransfersBeyondOneDataBlockAreRefused) {
    std::vector<uint8_t>& db = server_.addDataBlock(5, 65535);
    db.back() = 0x5A;
    startServer();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    conn->enable(plc, true);

    // One byte more than the limit, so the refused size has real memory behind it.
    std::vector<uint8_t> buffer(65536);
    // The two pointers share one type, which the braced list needs, and so one loop covers both
    // directions. The size is refused with a parameter error instead of being cut or split.
    for (auto transfer : {&Connection::readData, &Connection::writeData}) {
        try {
            (conn->*transfer)(plc, 5, 0, 65536, buffer.data());
            FAIL() << "a transfer of 65536 bytes went to Snap7";
        } catch (const VexlorException& ex) {
            EXPECT_EQ(ex.getCode(), PARAM_EXCEEDED_BLOCK_SIZE);
            EXPECT_TRUE(contains(ex.getMessage(), "65536 bytes")) << ex.getMessage();
            EXPECT_TRUE(contains(ex.getMessage(), "limit of 65535 bytes")) << ex.getMessage();
        }
    }
    // The largest block still moves whole.
    EXPECT_EQ(conn->readData(plc, 5, 0, 65535, buffer.data()), 0);
    // The buffer started as zeros, so 0x5A at index 65534 can only have come from the last byte of
    // the block.
    EXPECT_EQ(buffer[65534], 0x5A);
}

TEST_F(S7ConnectionTest, DiagnosticsOfTheController) {
    startServer();
    Log::topics_ = DEBUG;
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    conn->enable(plc, true);

    UnitCodeType code;
    UnitStatusType status;
    CPUInfoType cpu;
    CPInfoType cp;
    // Each call fills its record and also logs it at DEBUG, so the values are checked twice: in
    // the structures and in the text.
    const std::string err = stderrOf([&] {
        EXPECT_EQ(conn->readUnitCode(plc, code), 0);
        EXPECT_EQ(conn->readUnitStatus(plc, status), 0);
        EXPECT_EQ(conn->readCPUInfo(plc, cpu), 0);
        EXPECT_EQ(conn->readCPInfo(plc, cp), 0);
    });
    // The Snap7 server presents itself as a CPU 315-2 PN/DP that runs.
    EXPECT_EQ(code.code, "6ES7 315-2EH14-0AB0 ");
    // The version bytes are not read as BCD: 0x20 gives 32, not 20.
    EXPECT_EQ(code.version, "32.9.9");  // bytes 0x20 0x09 0x09, each in decimal
    EXPECT_EQ(status.status, 8);
    EXPECT_EQ(cpu.moduleTypeName, "CPU 315-2 PN/DP");
    EXPECT_EQ(cpu.moduleName, "CPU 315-2 PN/DP");
    EXPECT_EQ(cpu.serialNumber, "S C-C2UR28922012");
    EXPECT_EQ(cpu.asName, "SNAP7-SERVER");
    EXPECT_EQ(cpu.copyright, "Original Siemens Equipment");
    EXPECT_EQ(cp.maxPduLength, 2048);
    EXPECT_EQ(cp.maxConnections, 1024);
    EXPECT_EQ(cp.maxMPIRate, 12000000);
    EXPECT_EQ(cp.maxBusRate, 187500);
    EXPECT_TRUE(contains(err, "Unit order-code received: 6ES7 315-2EH14-0AB0 , 32.9.9"));
    EXPECT_TRUE(contains(err, "Unit status received: 8"));
    EXPECT_TRUE(contains(err,
                         "CPU info received: CPU 315-2 PN/DP, CPU 315-2 PN/DP, "
                         "S C-C2UR28922012, SNAP7-SERVER, Original Siemens Equipment"));
    EXPECT_TRUE(contains(err, "CP info received: 2048, 1024, 12000000, 187500"));
}

TEST_F(S7ConnectionTest, DiagnosticsOfAClosedLinkRaiseAndLeaveTheRecord) {
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    // Filled beforehand so that a failed call which cleared or half wrote the record would be
    // noticed. No server runs in this test, and unlike a data transfer on a disabled connection,
    // which returns 0, the diagnostic call raises.
    UnitCodeType code{"before", "0.0.0"};
    try {
        plc->recvUnitCode(code);
        FAIL() << "an order code came from a closed link";
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        EXPECT_TRUE(contains(ex.getMessage(), errorPrefix())) << ex.getMessage();
    }
    EXPECT_EQ(code.code, "before");
    EXPECT_EQ(code.version, "0.0.0");
}

struct SlotCase {
    const char* model;
    int slot;
};

// GoogleTest finds this by argument-dependent lookup. Without it a case would be printed as raw
// bytes, including a pointer value that may change from run to run.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.model; }

class S7SlotTest : public S7ConnectionTest, public testing::WithParamInterface<SlotCase> {};

TEST_P(S7SlotTest, CpuSlotFollowsTheModel) {
    // A copy of the header file for this model.
    std::ifstream in(dataFile("conn_s7_header.vexlorparam"));
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    const std::string model = "plc-model=\"simatic_s7-300\"";
    // The searched text must occur in the data file: with no match, find returns npos and replace
    // throws std::out_of_range.
    content.replace(content.find(model), model.size(),
                    std::string("plc-model=\"") + GetParam().model + "\"");
    // Both engines' runs of a case share the folder, at the same time.
    const std::string file = std::string("conn_model_") + GetParam().model + "-" +
                             std::to_string(getpid()) + ".vexlorparam";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the controller reads it.
    std::ofstream(file) << content;

    startServer();
    Log::topics_ = DEBUG;
    PLC* plc = withS7EngineUnderTest(Service::getInstance(0, nullptr)->getCluster("ConnClass", "1"))
                   ->getPLC(S7_PLC, file);
    const std::string err = stderrOf([&] { EXPECT_TRUE(plc->getConnection()->enable(plc, true)); });
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(file.c_str());
    // The rack is 0 for each model and only the slot differs: simatic_s7-400 must give
    // "plc-s7-1/0/3", simatic_s7-1500 "plc-s7-1/0/1".
    const std::string where = "plc-s7-1/0/" + std::to_string(GetParam().slot);
    EXPECT_TRUE(contains(err, connectRecord("channel-1") + where)) << err;
    // Snap7's client reads and writes on links of their own, the library's engine on one.
    EXPECT_EQ(contains(err, connectRecord("channel-2") + where), onSnap7Engine()) << err;
}

INSTANTIATE_TEST_SUITE_P(Models, S7SlotTest,
                         testing::Values(SlotCase{"simatic_et-200s", 2},
                                         SlotCase{"simatic_s7-300", 2},
                                         SlotCase{"simatic_s7-400", 3},
                                         SlotCase{"simatic_s7-1200", 1},
                                         SlotCase{"simatic_s7-1500", 1}),
                         [](const testing::TestParamInfo<SlotCase>& info) {
                             std::string name = info.param.model + 8;  // after "simatic_"
                             // Test names may hold only letters, digits and underscores, so
                             // "s7-300" becomes "s7_300".
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_F(S7ConnectionTest, RefusedChannelIsLoggedWithTheEngineText) {
    Log::topics_ = DEBUG;
    PLC* plc = controller(SILENT, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    const std::string err = stderrOf([&] { EXPECT_FALSE(conn->enable(plc, true)); });
    // The Snap7 text is matched only up to its opening bracket, the other engine's up to the
    // reason. Slot 2 follows from the model in the header file, a simatic_s7-300.
    const std::string record = onSnap7Engine() ? "SNAP7 connection (channel-1) failed on "
                                                 "PLC/rack/slot: plc-silent/0/2. SNAP7["
                                               : "S7 connection (channel-1) failed on "
                                                 "PLC/rack/slot: plc-silent/0/2. S7: "
                                                 "connection refused";
    // Both tries of the one attempt stop at the first channel, so its record comes twice and the
    // second channel is not tried.
    EXPECT_EQ(occurrences(err, record), 2) << err;
    EXPECT_FALSE(contains(err, "channel-2"));
    EXPECT_FALSE(conn->getFailureReason().empty());
}

struct CheckErrorCase {
    const char* name;
    int32_t err;
    bool retry;
    bool unreachable;  // the host stops answering before the check
    // What checkError returns: true only when the link was opened again. It is false for a call
    // without an error too, so it cannot be read as success or failure alone.
    bool result;
    bool connectedAfter;
    // Texts that must each occur in the log; the list below holds those that must not.
    std::vector<const char*> records;
    std::vector<const char*> absent;
};

void PrintTo(const CheckErrorCase& c, std::ostream* os) { *os << c.name; }

class S7CheckErrorTest : public S7ConnectionTest,
                         public testing::WithParamInterface<CheckErrorCase> {};

TEST_P(S7CheckErrorTest, RecoversOrClosesByTheError) {
    const CheckErrorCase& c = GetParam();
    startServer();
    Log::topics_ = COMM;
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    // The test makes a connection of its own instead of taking the controller's, because the
    // protected step is exposed only in this class. The SNAP7 class is thus used whichever engine
    // is under test.
    OpenSNAP7Connection conn(plc);
    ASSERT_TRUE(conn.enable(plc, true));
    if (c.unreachable) {
        // Done after the opening, so the link is up when the host stops answering and the check
        // inside the recovery is what fails.
        ASSERT_TRUE(makeUnreachable(S7_PLC_IP));
    }
    // A re-opening is an attempt like any other: it needs the delay behind it.
    TsCounter::advanceTestClock(2 * SECOND);

    // Starts as the opposite of the expected value, so the comparison cannot pass unless the call
    // has set it.
    bool result = !c.result;
    const std::string err = stderrOf([&] { result = conn.checkError(plc, c.err, c.retry); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(conn.isConnected(), c.connectedAfter);
    for (const char* record : c.records)
        EXPECT_TRUE(contains(err, record)) << record << "\n" << err;
    for (const char* record : c.absent)
        EXPECT_FALSE(contains(err, record)) << record << "\n" << err;
    if (c.unreachable) {
        EXPECT_FALSE(conn.isAlive());
    }
}

// Codes of 0 and above are no failure and leave the link alone. Of the negative ones, -7 closes
// the link even with retry allowed, and -5 closes it because retry is off. With retry, -6 closes
// and opens it again, the one case that returns true. With -4 the retry is started, but the host
// no longer answers, so the link stays closed.
INSTANTIATE_TEST_SUITE_P(
    Errors, S7CheckErrorTest,
    testing::Values(
        CheckErrorCase{"NoError", 0, true, false, false, true, {}, {"Transaction failure"}},
        CheckErrorCase{"Positive", 12, true, false, false, true, {}, {"Transaction failure"}},
        CheckErrorCase{"FrameErrorCloses",
                       -7,
                       true,
                       false,
                       false,
                       false,
                       {"Transaction failure with PLC: plc-s7-1. VEXLOR[-7]: [RFC lib.] PLC data "
                        "frame error",
                        "Connection with plc-s7-1 (ConnClass/v1) is closed."},
                       {"Try to reconnect"}},
        CheckErrorCase{
            "TimeoutWithoutRetryCloses",
            -5,
            false,
            false,
            false,
            false,
            {"VEXLOR[-5]: [RFC lib.] communication (connect/send/recv) timeout occurred"},
            {"Try to reconnect"}},
        CheckErrorCase{"BrokenLinkReopens",
                       -6,
                       true,
                       false,
                       true,
                       true,
                       {"VEXLOR[-6]: [RFC lib.] PLC communication broken",
                        "Try to reconnect the PLC: plc-s7-1",
                        "Connection with plc-s7-1 (ConnClass/v1) is closed.",
                        "Connection with plc-s7-1:ConnClass/v1 is established."},
                       {"Unable to reconnect"}},
        CheckErrorCase{
            "SilentHostIsNotReopened",
            -4,
            true,
            true,
            false,
            false,
            {"Try to reconnect the PLC: plc-s7-1", "Unable to reconnect the PLC: plc-s7-1"},
            {"is established."}}),
    [](const testing::TestParamInfo<CheckErrorCase>& info) { return info.param.name; });

// A controller whose host stops answering the check is Off; another one, whose link is
// fine, stays On when its own link closes afterwards.
TEST_F(S7ConnectionTest, FailedPingMarksOnlyItsOwnControllerOff) {
    startServer();
    S7TestServer otherServer;
    ASSERT_EQ(otherServer.start(OTHER_S7_PLC_IP), 0);
    PLC* lost = controller(S7_PLC, "conn_s7_header.vexlorparam");
    PLC* kept = controller(OTHER_S7_PLC, "conn_s7_header.vexlorparam");
    ASSERT_TRUE(lost->getConnection()->enable(lost, true));
    ASSERT_TRUE(kept->getConnection()->enable(kept, true));
    // Checked first, so that the later false is known to be a change.
    EXPECT_TRUE(lost->getConnection()->isAlive());
    ASSERT_TRUE(makeUnreachable(S7_PLC_IP));
    // Puts the reconnection delay behind the link, so that the failed check of the host, and not
    // the schedule, is what prevents the re-opening.
    TsCounter::advanceTestClock(2 * SECOND);

    Log::topics_ = COMM | DEBUG;
    std::string err =
        stderrOf([&] { EXPECT_FALSE(RecoveryOf::run(*lost->getConnection(), lost, -6, true)); });
    EXPECT_TRUE(contains(err, "plc-s7-1 mode: Off")) << err;
    EXPECT_FALSE(lost->getConnection()->isAlive());
    // The state belongs to each connection: were it shared, the failed check of the first
    // controller would show here and in the record of the second one's closing.
    EXPECT_TRUE(kept->getConnection()->isAlive());

    err = stderrOf([&] { kept->getConnection()->disable(kept); });
    EXPECT_TRUE(contains(err, "plc-s7-2 mode: On")) << err;
}

// Every length one data-block transfer may have, at offsets that move the job boundaries,
// lands exactly in the caller's buffer: the served bytes, nothing past either end.
TEST_F(S7ConnectionTest, EverySizeAtSeveralOffsetsReadsTheServedBytes) {
    constexpr size_t largest = 65535;
    constexpr size_t offsets[] = {0, 1, 7, 250};
    // Snap7's server holds a block's size in 16 bits.
    std::vector<uint8_t>& db = server_.addDataBlock(5, largest);
    // The term i / 256 breaks the repetition: i * 31 alone gives the same bytes every 256
    // positions. With it db[0] is 0 and db[256] is 1, so data that lands a multiple of 256 too far
    // is noticed as well.
    for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<uint8_t>(i * 31 + i / 256);
    startServer();
    PLC* plc = controller(S7_PLC, "conn_s7_header.vexlorparam");
    Connection* conn = plc->getConnection();
    ASSERT_TRUE(conn->enable(plc, true));

    // Every size up to the first eight jobs, then the sizes around each job boundary and
    // the largest; Snap7's client, which sleeps a millisecond per request, only the latter.
    const size_t everySizeUpTo = onSnap7Engine() ? 0 : 8 * (960 - 18) + 1;
    constexpr uint8_t guard = 0xA5;
    // Sixteen guard bytes lie on each side of the largest transfer, which starts at index 16.
    std::vector<uint8_t> buffer(largest + 2 * 16);
    for (size_t size = 1; size <= largest; ++size) {
        const size_t job = 960 - 18;
        // The remainders 941, 0 and 1 are the sizes just below, on and just above a boundary, such
        // as 941, 942 and 943.
        const bool nearBoundary = size % job <= 1 || size % job == job - 1 || size == largest;
        if (size > everySizeUpTo && !nearBoundary) continue;
        // The offset is cut so that the read ends inside the block: size 65535 would pick 250 and
        // gets 0, while size 942 keeps its 7.
        const size_t offset = std::min(offsets[size % 4], largest - size);
        // Refilled for each size, or correct bytes left by the previous read could hide ones that
        // this read did not deliver.
        std::fill(buffer.begin(), buffer.end(), guard);
        ASSERT_EQ(conn->readData(plc, 5, offset, size, buffer.data() + 16), 0) << size;
        ASSERT_TRUE(
            std::equal(db.begin() + offset, db.begin() + offset + size, buffer.begin() + 16))
            << "size " << size << " at " << offset;
        // The rear guard begins right behind the requested size, not behind the largest one, so
        // even one byte too many is found.
        ASSERT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 16,
                                [](uint8_t b) { return b == guard; }) &&
                    std::all_of(buffer.begin() + 16 + size, buffer.end(),
                                [](uint8_t b) { return b == guard; }))
            << "size " << size << " at " << offset;
    }
}
