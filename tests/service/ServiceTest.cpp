#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../utility/SyslogCapture.h"
#include "PlcSimulator.h"
#include "SuiteSupport.h"

using namespace Vexlor;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Compared as a whole with the captured standard error, so even the blank before the last two line
// breaks counts.
const char* const usage =
    "\nVEXLOR expected arguments: \n-plcHelp\n"
    "-plcLog TRACE[,DIAG,ERROR,DEBUG,SETUP,ALLOC,RECV,SEND,COMM,DATA,LOCK] \n\n";

// Carries no line break at the end: a syslog record is compared with it as it stands, while the
// standard-error check appends one.
const char* const versionTrace =
    "Environment=prod|MessageType=static|MessageSeverity=info|SenderType=library|"
    "SenderDomain=vexlor|SenderSubdomain=client|SenderSource=process||"
    "Version=" VEXLOR_TEST_PROJECT_VERSION;

// The service, its log masks and syslog are process-wide: every case starts
// without a service and leaves none behind.
class ServiceEntryTest : public testing::Test {
protected:
    // Also runs after cases that deleted the service themselves, which relies on a repeated
    // deleteInstance doing nothing.
    void TearDown() override {
        Service::deleteInstance();
        Log::stopSyslog();  // a failed creation leaves it open
    }

    // The vector is taken by value so that data() gives a pointer to non-const elements. The array
    // is gone when this returns; the texts are literals and outlive it.
    static Service* create(std::vector<const char*> args) {
        return Service::getInstance(static_cast<int>(args.size()), args.data());
    }

private:
    // As a fixture member it is built before the test body and destroyed after TearDown, so the
    // service is already gone when its destructor runs.
    const vexlor_test::LogMaskGuard masks_{0, TRACE | DIAG};
};

TEST_F(ServiceEntryTest, SecondGetInstanceReturnsTheSameAndIgnoresItsArguments) {
    Service* first = create({"prog", "-plcLog", "ERROR"});
    EXPECT_EQ(Log::topics_, ERROR);
    // If the living service parsed these arguments, COMM would replace ERROR in the mask.
    Service* second = create({"prog", "-plcLog", "COMM"});
    EXPECT_EQ(second, first);
    EXPECT_EQ(Log::topics_, ERROR);
}

TEST_F(ServiceEntryTest, NoArgumentsLeaveTopicsAlone) {
    // A value set beforehand shows that a count of 0 with a null array neither fails nor resets
    // the mask.
    Log::topics_ = SEND;
    EXPECT_NE(Service::getInstance(0, nullptr), nullptr);
    EXPECT_EQ(Log::topics_, SEND);
}

// One argument list with its expected outcome; stderrText is the complete output, so an accepted
// list has to print nothing.
struct ArgsCase {
    std::vector<const char*> args;
    bool refused;
    std::string stderrText;
};

// Test names show the arguments, "_" between them.
void printArgs(const std::vector<const char*>& args, std::ostream* os) {
    // An empty list would otherwise print as nothing at all. {"prog", "-plcHelp"} gives
    // "prog_-plcHelp".
    if (args.empty()) *os << "none";
    for (std::size_t i = 0; i < args.size(); ++i) *os << (i > 0 ? "_" : "") << args[i];
}

// GoogleTest finds this overload by the argument's namespace; without it a failing case would show
// the raw bytes of the struct.
void PrintTo(const ArgsCase& c, std::ostream* os) { printArgs(c.args, os); }

class ServiceArgsTest : public ServiceEntryTest, public testing::WithParamInterface<ArgsCase> {};

// Refused arguments print the usage and raise; no service is kept, so the next
// getInstance tries again.
TEST_P(ServiceArgsTest, HelpOrBadTopicsPrintUsageAndRaise) {
    const ArgsCase& c = GetParam();
    testing::internal::CaptureStderr();
    // Stays null when create() throws, which is how the check after the early return knows that no
    // pointer came back.
    Service* service = nullptr;
    try {
        service = create(c.args);
        EXPECT_FALSE(c.refused) << "accepted";
    } catch (const VexlorException& ex) {
        EXPECT_TRUE(c.refused) << ex.what();
        EXPECT_EQ(ex.getCode(), PARAM_INCORRECT_ARGUMENTS);
        EXPECT_STREQ(ex.getMessage(), "Incorrect VEXLOR service arguments.");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    // Holds for refused lists too: in the case with "-plcLog ERROR" before "-plcHelp", the valid
    // topic must not have been applied.
    EXPECT_EQ(Log::topics_, 0u);
    if (!c.refused) return;

    EXPECT_EQ(service, nullptr);
    // A retry with harmless arguments must succeed, which it could not if the refusal had left a
    // half-built service behind.
    Service* retried = create({"prog"});
    EXPECT_NE(retried, nullptr);
    EXPECT_EQ(create({"prog", "-plcHelp"}), retried);  // alive: arguments not looked at
}

// Help is refused in first position as well, once there are two arguments. Topic names are
// case-sensitive, so "error" adds a line naming it ahead of the usage text.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ServiceArgsTest,
    testing::Values(ArgsCase{{"prog", "-plcHelp"}, true, usage},
                    ArgsCase{{"-plcHelp", "x"}, true, usage},
                    ArgsCase{{"prog", "-plcLog", "ERROR", "-plcHelp"}, true, usage},
                    ArgsCase{{"-plcHelp"}, false, ""},  // one argument is not looked at
                    ArgsCase{{"prog", "-plcLog", "error"},
                             true,
                             "VEXLOR setup failed: Unknown diagnostic topic: error\n" +
                                 std::string(usage)},
                    ArgsCase{{"prog", "-plcLog", "SEND", "-plcHelp"}, true, usage}));

TEST_F(ServiceEntryTest, DeleteTwiceThenCreateAndDeleteAgain) {
    // With ALLOC in the standard-error mask, each creation and each release writes one line, so
    // the calls can be counted from the output.
    Log::topics_ = ALLOC;
    testing::internal::CaptureStderr();
    create({"prog"});
    Service::deleteInstance();
    Service::deleteInstance();  // nothing to do
    create({"prog"});
    Service::deleteInstance();
    const std::string err = testing::internal::GetCapturedStderr();

    // Time and thread number vary, hence the patterns. MatchesRegex has to match the whole text:
    // three deletions but just two release lines, so a line from the repeated deletion would fail
    // the case.
    const std::string prefix = R"(TIME [0-9.e+-]+s VEXLOR/ALLOC\(thread [0-9]+\): )";
    EXPECT_THAT(
        err,
        MatchesRegex(prefix + "VEXLOR Service create\n" + prefix + "VEXLOR Resources release\n" +
                     prefix + "VEXLOR Service create\n" + prefix + "VEXLOR Resources release\n"));
}

// The library reports the version the build gives the project.
TEST(ServiceVersionTest, SemverPartsMakeTheProjectVersion) {
    const std::vector<std::string> parts = {Service::getSemverMajor(), Service::getSemverMinor(),
                                            Service::getSemverPatch()};
    for (const std::string& part : parts) {
        // Needed before all_of, which is true for an empty range and would let an empty part pass
        // as digits.
        ASSERT_FALSE(part.empty());
        // The parameter is unsigned char because isdigit is undefined for negative values other
        // than EOF.
        EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        })) << part;
    }
    EXPECT_EQ(parts[0] + "." + parts[1] + "." + parts[2], VEXLOR_TEST_PROJECT_VERSION);
}

// The version trace is written when TRACE is in the syslog mask, whatever the
// standard-error mask holds.
TEST_F(ServiceEntryTest, VersionTraceFollowsTheSyslogMaskOnly) {
    // TRACE is in both masks here, and the exact comparison below shows that the trace still comes
    // out just once.
    Log::topics_ = TRACE;
    Log::systopics_ = TRACE;
    testing::internal::CaptureStderr();
    create({"prog"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(versionTrace) + "\n");
    // Without this the next create() would return the living service and write nothing, and the
    // check for a missing version would prove nothing.
    Service::deleteInstance();

    Log::systopics_ = DIAG;
    testing::internal::CaptureStderr();
    create({"prog"});
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("Version=")));
}

struct SetArgumentsCase {
    const char* text;
    enum { Applied, Refused, OutOfRange } outcome;
    uint64_t topics;  // topics_ afterwards; it starts at 99
};

// The parentheses make an empty text and a trailing blank visible, as in "()" and "(-plcLog )".
void PrintTo(const SetArgumentsCase& c, std::ostream* os) { *os << "(" << c.text << ")"; }

class ServiceSetArgumentsTest : public ServiceEntryTest,
                                public testing::WithParamInterface<SetArgumentsCase> {};

// Unlike the argument array of getInstance, this takes one text. It has three outcomes: the call
// returns, a VexlorException refuses the topics, or std::out_of_range escapes when nothing at all
// follows "-plcLog".
TEST_P(ServiceSetArgumentsTest, AppliesTheRestAfterPlcLog) {
    const SetArgumentsCase& c = GetParam();
    Service* service = create({"prog"});
    // Set after the creation, so that a mask still at 99 means the call did not touch it.
    Log::topics_ = 99;
    testing::internal::CaptureStderr();
    try {
        service->setArguments(c.text);
        EXPECT_EQ(c.outcome, SetArgumentsCase::Applied);
    } catch (const VexlorException& ex) {
        EXPECT_EQ(c.outcome, SetArgumentsCase::Refused) << ex.what();
        EXPECT_EQ(ex.getCode(), PARAM_INCORRECT_ARGUMENTS);
    } catch (const std::out_of_range&) {
        EXPECT_EQ(c.outcome, SetArgumentsCase::OutOfRange);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::Not(HasSubstr("expected arguments")));  // no usage here
    EXPECT_EQ(Log::topics_, c.topics);
}

// What follows "-plcLog " is taken as the topic list up to the end of the text, so "ERROR -x" is
// refused as one bad list, while "-a" in front is passed over. A trailing blank decides between an
// empty list, which is refused, and the out-of-range error. 768 is COMM and DATA combined.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServiceSetArgumentsTest,
    testing::Values(SetArgumentsCase{"-x COMM", SetArgumentsCase::Applied, 99},
                    SetArgumentsCase{"", SetArgumentsCase::Applied, 99},
                    SetArgumentsCase{"-plcLog ERROR", SetArgumentsCase::Applied, ERROR},
                    SetArgumentsCase{"-a -plcLog COMM,DATA", SetArgumentsCase::Applied, 768},
                    SetArgumentsCase{"-plcLog", SetArgumentsCase::OutOfRange, 99},
                    SetArgumentsCase{"-plcLog ", SetArgumentsCase::Refused, 99},
                    SetArgumentsCase{"-plcLog ERROR -x", SetArgumentsCase::Refused, 99},
                    SetArgumentsCase{"-plcLog error", SetArgumentsCase::Refused, 99}));

TEST_F(ServiceEntryTest, SetLogTopicsReplacesOrRefuses) {
    Service* service = create({"prog"});
    EXPECT_TRUE(service->setLogTopics("COMM,DATA"));
    EXPECT_EQ(Log::topics_, COMM | DATA);
    // Keeps the output of the refusal out of the test log; its text is not checked. The capture
    // has to be ended below, as GoogleTest allows one at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(service->setLogTopics("COMM,data"));
    testing::internal::GetCapturedStderr();
    // The mask is replaced as a whole or not at all: applying the valid first name alone would
    // have left COMM without DATA.
    EXPECT_EQ(Log::topics_, COMM | DATA);
}

TEST(ServiceUtilityTest, WhichSynchroTypeIgnoresLetterCase) {
    const std::pair<const char*, SynchroType> accepted[] = {{"master", Master}, {"MASTER", Master},
                                                            {"Slave", Slave},   {"none", No},
                                                            {"None", No},       {"NONE", No}};
    for (const auto& [text, type] : accepted) EXPECT_EQ(Service::whichSynchroType(text), type);

    // The whole text has to match, so a blank in front or an extra letter is refused, and "no" is
    // not a short form of "none".
    for (const char* text : {"no", "NO", "", "masters", " master"}) {
        try {
            Service::whichSynchroType(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const VexlorException& ex) {
            // The message quotes the text in lower case: "NO" is reported as "no".
            std::string lowered = text;
            for (char& ch : lowered) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(ex.getCode(), DATA_UNKNOWN_SYNCHRO_TYPE);
            EXPECT_EQ(std::string(ex.getMessage()),
                      "Register Design has a wrong synchronization type: " + lowered);
        }
    }
}

TEST(ServiceUtilityTest, AccessDirections) {
    EXPECT_FALSE(Service::withInputAccess(Output));
    EXPECT_TRUE(Service::withOutputAccess(Output));
    EXPECT_TRUE(Service::withInputAccess(Input));
    EXPECT_FALSE(Service::withOutputAccess(Input));
    EXPECT_TRUE(Service::withInputAccess(InOut));
    EXPECT_TRUE(Service::withOutputAccess(InOut));
}

// A directory counts as existing too. A missing entry gives false, while the other system errors
// tried here raise an exception carrying the system's own text.
TEST(ServiceUtilityTest, FileExistsAndItsSystemErrors) {
    const std::string existing = std::string(VEXLOR_TEST_DATA_DIR) + "/xml/elements.xml";
    EXPECT_TRUE(Service::fileExists(existing));
    EXPECT_TRUE(Service::fileExists(VEXLOR_TEST_DATA_DIR));
    EXPECT_FALSE(Service::fileExists(std::string(VEXLOR_TEST_DATA_DIR) + "/no-such-file"));
    EXPECT_FALSE(Service::fileExists(""));  // ENOENT as well

    // The first path uses a regular file as a directory; the second, with 5000 characters, is
    // longer than a path may be.
    const std::pair<std::string, const char*> failing[] = {
        {existing + "/x", "Not a directory"}, {std::string(5000, 'a'), "File name too long"}};
    for (const auto& [path, text] : failing) {
        try {
            Service::fileExists(path);
            ADD_FAILURE() << "no error for " << path.substr(0, 80);
        } catch (const VexlorException& ex) {
            EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
            EXPECT_EQ(ex.getCategory(), CLIENT_SYSTEM_FAULT);
            EXPECT_STREQ(ex.getMessage(), text);
        }
    }
}

// What the service sends to syslog: the identity from the first argument (or
// VEXLOR-Client), the creation record and the version trace.
struct IdentityCase {
    std::vector<const char*> args;
    const char* ident;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { printArgs(c.args, os); }

class ServiceSyslogTest : public ServiceEntryTest,
                          public testing::WithParamInterface<IdentityCase> {};

TEST_P(ServiceSyslogTest, IdentityCreationRecordAndVersionTrace) {
    // Has to be in place before the service is created, because the records are sent during that
    // call.
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    std::vector<const char*> args = GetParam().args;
    // Calls getInstance directly so that the empty case passes a null array together with the
    // count 0.
    Service::getInstance(static_cast<int>(args.size()), args.empty() ? nullptr : args.data());

    // The records are read in the order they were sent: creation first, then the version trace.
    const std::optional<VexlorTest::SyslogRecord> created = logger.next();
    const std::optional<VexlorTest::SyslogRecord> trace = logger.next();
    // An ASSERT, because the lines below dereference both optionals.
    ASSERT_TRUE(created && trace);
    EXPECT_EQ(created->priority, 150);
    EXPECT_EQ(created->ident, GetParam().ident);
    EXPECT_THAT(created->text, MatchesRegex(R"(TIME [0-9.e+-]+s VEXLOR/ALLOC\(thread [0-9]+\): )"
                                            R"(VEXLOR Service create)"));
    EXPECT_EQ(trace->ident, GetParam().ident);
    EXPECT_EQ(trace->text, versionTrace);

    Service::deleteInstance();
    const std::optional<VexlorTest::SyslogRecord> released = logger.next();
    ASSERT_TRUE(released);
    EXPECT_THAT(released->text, testing::EndsWith("): VEXLOR Resources release"));
}

// The identity is what follows the last slash of the first argument, so "relative/dir/tool"
// becomes "tool"; later arguments play no part in it.
INSTANTIATE_TEST_SUITE_P(Identities, ServiceSyslogTest,
                         testing::Values(IdentityCase{{}, "VEXLOR-Client"},
                                         IdentityCase{{"/usr/local/bin/plc-client"}, "plc-client"},
                                         IdentityCase{{"relative/dir/tool", "-plcLog", "COMM"},
                                                      "tool"}));

// syslog keeps the identity text by reference: a refused creation leaves the log
// open on it, and the next creation must not pull that text away.
TEST_F(ServiceEntryTest, RetryAfterRefusalKeepsTheOpenIdentityValid) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    testing::internal::CaptureStderr();
    EXPECT_THROW(create({"/opt/first-identity-of-some-length", "-plcHelp"}), VexlorException);
    testing::internal::GetCapturedStderr();
    // Longer than the first identity, so that storing it in the same string would be likely to
    // move the text syslog still points to.
    create({"/opt/a-second-identity-that-is-clearly-longer-than-the-first-one"});

    const std::optional<VexlorTest::SyslogRecord> created = logger.next();
    ASSERT_TRUE(created);
    // The log was opened by the refused attempt and is still open, so the record carries the first
    // identity, not the second.
    EXPECT_EQ(created->ident, "first-identity-of-some-length");
    EXPECT_THAT(created->text, HasSubstr("VEXLOR Service create"));
}

}  // namespace

namespace {

// Opening a link writes its change of state to syslog by default, not the steps it took
// (a thousand controllers opening would otherwise fill the log).
TEST_F(ServiceEntryTest, OpeningALinkWritesOnlyItsStateToSyslog) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    const std::string file = std::string(VEXLOR_TEST_DATA_DIR) + "/sim_mb_block.vexlorparam";
    VexlorSim::PlcSimulator simulator(file, "127.0.0.20");  // plc-mb-1
    simulator.start();
    // Read while the link opens: the logger's queue is short, and a full one would hold
    // the opening up.
    std::vector<std::string> records;
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        for (;;) {
            const std::optional<VexlorTest::SyslogRecord> record = logger.next(200);
            if (record) records.push_back(record->text);
            if (!record && opened) return;
        }
    });
    PLC* plc = create({"prog"})->getCluster("SyslogOpening", "1")->getPLC("plc-mb-1", file);
    EXPECT_NO_THROW(plc->connect(NO_SYNCHRO, true, false));
    opened = true;
    reader.join();
    ASSERT_TRUE(plc->isConnected(false));
    const auto has = [&records](const char* text) {
        return std::any_of(records.begin(), records.end(), [text](const std::string& r) {
            return r.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("Connection with plc-mb-1:SyslogOpening/v1 is established."));
    for (const char* step : {"Start attempt to open connection", "It's time to reconnect",
                             "Connection opened successfully", "isConnected_:"})
        EXPECT_FALSE(has(step)) << step;
}

}  // namespace
