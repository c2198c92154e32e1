/*
 * Checks how log records are formed and where they go: prefix text, topic masks, the command-line
 * option that sets a mask, the client's sink and syslog. A case sets the two process-wide masks,
 * topics_ for standard error and systopics_ for syslog, then writes records while standard error
 * is captured and compares the text. Cases that read syslog create the capture before they start
 * the service, and are skipped where it isn't ready. The parameterized suites share the fixture,
 * so their masks, clock and syslog state are put back as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SuiteSupport.h"
#include "SyslogCapture.h"

using namespace Vexlor;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// The masks and the test clock are process-wide: each case restores them.
class LogTest : public testing::Test {
protected:
    // The masks come back after this, when the guard ends.
    void TearDown() override {
        // A service left running would make the next case's startSyslog add no topics, as
        // SecondStartSyslogAddsNoTopics shows. When none was started this does nothing.
        Log::stopSyslog();
        // Without this, the seconds that a case added to the clock would show in the times of the
        // cases after it.
        TsCounter::resetTestClock();
    }

    // The thread id as the prefix prints it, in decimal. It has digits only, so it can be put into
    // a regular expression without escaping.
    static std::string threadId() {
        return std::to_string(static_cast<unsigned long>(pthread_self()));
    }

private:
    vexlor_test::LogMaskGuard masks_;
};

// The number that a DELAY prefix carries, in milliseconds.
double delayOf(const std::string& record) {
    const std::string start = "DELAY ";
    // A record without the prefix gives -1, which fails the lower bounds of the caller instead of
    // passing as a short delay.
    if (record.rfind(start, 0) != 0) return -1.0;
    // strtod stops at the unit, so "DELAY 5000.1ms VEXLOR" gives 5000.1.
    return std::strtod(record.c_str() + start.size(), nullptr);
}

// MatchesRegex must match the whole capture. The line break inside the raw string is therefore
// part of the check: the record ends with exactly one newline.
TEST_F(LogTest, TimePrefixThenTextOnStandardError) {
    Log::topics_ = COMM;
    testing::internal::CaptureStderr();
    Log(COMM).getLog() << "hello";
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                MatchesRegex(R"(TIME [0-9.e+-]+s VEXLOR/COMM\(thread )" + threadId() +
                             R"(\): hello
)"));
}

// Five significant digits, for the time and for what the caller streams after it;
// large times switch to the exponent form.
TEST_F(LogTest, TimePrefixUsesFiveSignificantDigits) {
    Log::topics_ = DATA;
    // The test clock counts microseconds: 1234560000000000 of them are 1.23456e+09 s, which five
    // digits round to 1.2346e+09. The real time that passes meanwhile is too small to change these
    // digits.
    TsCounter::advanceTestClock(1234560000000000LL);  // 1234560000 s later
    testing::internal::CaptureStderr();
    Log(DATA).getLog() << 3.14159265;
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                MatchesRegex(R"(TIME 1\.2346e\+09s VEXLOR/DATA\(thread [0-9]+\): 3\.1416
)"));
}

TEST_F(LogTest, DelayMeasuresFromTheLastTimePrefixWithoutMovingIt) {
    Log::topics_ = RECV;
    // Runs before the capture starts, so that this record stays out of the text that is split
    // below.
    Log(RECV).getLog();  // sets the mark
    testing::internal::CaptureStderr();
    TsCounter::advanceTestClock(5000000);
    Log(RECV).getLogDelay() << "first";
    // The second delay counts from the mark too: 5000000 + 5000000 microseconds give at least
    // 10000 ms. Had the first delay record moved the mark, about 5000 ms would show here.
    TsCounter::advanceTestClock(5000000);
    Log(RECV).getLogDelay() << "second";
    const std::string err = testing::internal::GetCapturedStderr();

    const std::size_t split = err.find('\n');
    // Must stop the case: with npos, split + 1 would wrap to 0 and the second part would be the
    // whole text.
    ASSERT_NE(split, std::string::npos);
    const std::string first = err.substr(0, split);
    const std::string second = err.substr(split + 1);
    EXPECT_THAT(first, MatchesRegex(R"(DELAY [0-9.]+ms VEXLOR/RECV\(thread [0-9]+\): first)"));
    EXPECT_THAT(second, EndsWith("): second\n"));
    EXPECT_GE(delayOf(first), 5000.0);
    // The upper bounds leave 4000 ms for a slow machine and still keep the two expected delays
    // apart.
    EXPECT_LT(delayOf(first), 9000.0);
    EXPECT_GE(delayOf(second), 10000.0);
    EXPECT_LT(delayOf(second), 14000.0);
}

// Compared in full, so neither a time nor a thread id can slip in. The argument of getTrace
// becomes SenderSource, and "||" parts the header from the streamed text.
TEST_F(LogTest, TracePrefixHasNoTime) {
    Log::topics_ = TRACE;
    testing::internal::CaptureStderr();
    Log(TRACE).getTrace("process") << "Version=..";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Environment=prod|MessageType=static|MessageSeverity=info|SenderType=library|"
              "SenderDomain=vexlor|SenderSubdomain=client|SenderSource=process||Version=..\n");
}

struct TopicTextCase {
    uint64_t topic;
    const char* text;
    bool warns;
};

// Found by GoogleTest through the argument's namespace; a failure then shows the topic's number
// instead of the bytes of the struct.
void PrintTo(const TopicTextCase& c, std::ostream* os) { *os << c.topic; }

class LogTopicTextTest : public LogTest, public testing::WithParamInterface<TopicTextCase> {};

// With several bits set the highest one names the record: COMM | DIAG gives "/COMM". No bit at all
// gives "/TRACE" without a warning, while a bit above LOCK falls back to "/ERROR" and warns.
TEST_P(LogTopicTextTest, NamesTheHighestBit) {
    const TopicTextCase& c = GetParam();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Log::setTopicToString(c.topic), c.text);
    const std::string warning = c.warns ? "Unknown topic id: '" + std::to_string(c.topic) +
                                              "'. Giving ERROR topic as default.\n"
                                        : "";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
}

// 2047 has the eleven lowest bits set, so LOCK, the highest of them, is named. 2048 is the first
// value past them and the first to warn.
INSTANTIATE_TEST_SUITE_P(
    Topics, LogTopicTextTest,
    testing::Values(TopicTextCase{0, "/TRACE", false}, TopicTextCase{TRACE, "/TRACE", false},
                    TopicTextCase{DIAG, "/DIAG", false}, TopicTextCase{COMM | DIAG, "/COMM", false},
                    TopicTextCase{ERROR | DIAG, "/ERROR", false},
                    TopicTextCase{ALLOC | DIAG, "/ALLOC", false},
                    TopicTextCase{2047, "/LOCK", false}, TopicTextCase{2048, "/ERROR", true},
                    TopicTextCase{4096, "/ERROR", true}));

struct OptionCase {
    std::vector<const char*> args;
    bool accepted;
    // No accepted option below yields 99, so finding it afterwards proves that the mask was left
    // alone.
    uint64_t topics;  // topics_ afterwards; it starts at 99
    const char* stderrText;
};

// Test names show the arguments, "_" between them.
void PrintTo(const OptionCase& c, std::ostream* os) {
    // An empty list and an empty argument each get a word, or they couldn't be seen in the output:
    // {"prog", "-plcLog", ""} prints as prog_-plcLog_empty.
    if (c.args.empty()) *os << "none";
    for (std::size_t i = 0; i < c.args.size(); ++i)
        *os << (i > 0 ? "_" : "") << (*c.args[i] != '\0' ? c.args[i] : "empty");
}

class LogOptionTest : public LogTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(LogOptionTest, FirstPlcLogWithValueDecides) {
    const OptionCase& c = GetParam();
    Log::topics_ = 99;
    // A value that must survive: the option sets the standard error mask and leaves the syslog
    // mask as it was.
    Log::systopics_ = 3;
    testing::internal::CaptureStderr();
    // The vector has no null pointer after its last element, unlike the argv of main, so the
    // parser has to keep to the count. For the empty case the count is 0.
    EXPECT_EQ(Log::setLogArguments(static_cast<int>(c.args.size()), c.args.data()), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(Log::topics_, c.topics);
    EXPECT_EQ(Log::systopics_, 3u);
}

// Topic bits add up: ERROR,DEBUG is 4 + 8 = 12. The argument after the option is its value
// whatever it looks like, so a doubled -plcLog is refused as a topic and DATA is not reached. One
// unknown name refuses the whole list: COMM,BOGUS,ERROR leaves 99, not 256. Names are matched
// exactly, with case and blanks; a trailing comma is accepted, but a leading one yields an empty
// name and is refused.
INSTANTIATE_TEST_SUITE_P(
    Options, LogOptionTest,
    testing::Values(
        OptionCase{{"prog", "-plcLog", "ERROR,DEBUG"}, true, 12, ""},
        OptionCase{{"prog", "-plcLog", "COMM"}, true, 256, ""},  // replaces, never merges
        OptionCase{{"prog"}, true, 99, ""}, OptionCase{{}, true, 99, ""},
        OptionCase{{"prog", "-x", "ERROR"}, true, 99, ""},
        OptionCase{{"-plcLog", "SEND"}, true, 128, ""},  // the first argument counts too
        OptionCase{{"prog", "-plcLog"}, true, 99, ""},   // no value: passed over
        OptionCase{{"prog", "-plcLog", "COMM", "-plcLog", "DATA"}, true, 256, ""},
        OptionCase{{"prog", "-plcLog", "-plcLog", "DATA"},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic: -plcLog\n"},
        OptionCase{{"prog", "-plcLog", "ERROR,"}, true, 4, ""},
        OptionCase{
            {"prog", "-plcLog", "TRACE,DIAG,ERROR,DEBUG,SETUP,ALLOC,RECV,SEND,COMM,DATA,LOCK"},
            true,
            2047,
            ""},
        OptionCase{{"prog", "-plcLog", "error"},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic: error\n"},
        OptionCase{{"prog", "-plcLog", ",ERROR"},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic: \n"},
        OptionCase{{"prog", "-plcLog", ""},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic: \n"},
        OptionCase{{"prog", "-plcLog", "ERROR, DEBUG"},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic:  DEBUG\n"},
        OptionCase{{"prog", "-plcLog", "COMM,BOGUS,ERROR"},
                   false,
                   99,
                   "VEXLOR setup failed: Unknown diagnostic topic: BOGUS\n"}));

// What the library must say whatever the topics (a refused topic) goes to the client's
// sink when it has one, and nothing to standard error.
TEST_F(LogTest, ARefusedTopicReachesTheSinkInsteadOfStandardError) {
    std::vector<std::string> heard;
    Log::setSink([&heard](uint64_t, const std::string& record) { heard.push_back(record); });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Log::getTopicsFromString("COMM,BOGUS"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The sink holds a reference to the local vector, so it is taken out before the case ends and
    // before later cases log.
    Log::setSink(nullptr);
    EXPECT_EQ(err, "");
    // ElementsAre asks for exactly one record. The sink gets it without the newline that standard
    // error receives.
    EXPECT_THAT(heard, testing::ElementsAre("VEXLOR setup failed: Unknown diagnostic topic: BOGUS"));
}

TEST_F(LogTest, UsageText) {
    EXPECT_EQ(Log::getLogArguments(),
              "-plcLog TRACE[,DIAG,ERROR,DEBUG,SETUP,ALLOC,RECV,SEND,COMM,DATA,LOCK] ");
}

// A record goes to each sink whose mask it shares a bit with, and only there.
TEST_F(LogTest, RecordReachesOnlyTheSinksOfItsMasks) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    Log::topics_ = COMM;
    Log::systopics_ = TRACE | DIAG;
    // The second argument names topics to add to systopics_; 0 keeps the mask set just above.
    Log::startSyslog("log-test", 0);

    testing::internal::CaptureStderr();
    Log(COMM).getLog() << "stderr only";
    Log(DIAG).getLog() << "syslog only";
    // Shares COMM with topics_ and DIAG with systopics_, so it goes to both. Its prefix names the
    // highest bit, COMM, in syslog too.
    Log(COMM | DIAG).getLog() << "both";
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, HasSubstr("): stderr only\n"));
    EXPECT_THAT(err, HasSubstr("/COMM(thread " + threadId() + "): both\n"));
    EXPECT_THAT(err, testing::Not(HasSubstr("syslog only")));
    // The first record to arrive is already "syslog only", which shows that the COMM record before
    // it was not sent to syslog.
    const std::optional<VexlorTest::SyslogRecord> first = logger.next();
    const std::optional<VexlorTest::SyslogRecord> second = logger.next();
    // Both must be there before they are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_THAT(first->text, EndsWith("/DIAG(thread " + threadId() + "): syslog only"));
    EXPECT_THAT(second->text, EndsWith("/COMM(thread " + threadId() + "): both"));
}

// The text is data, never a format: printf directives arrive as written.
TEST_F(LogTest, SyslogReceivesTextVerbatimWithFacilityAndIdentity) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    Log::systopics_ = TRACE | DIAG;
    Log::startSyslog("vexlor-log-test", 0);

    // Used as a format, this text would make printf read arguments that don't exist, and %n would
    // even write through one.
    Log(TRACE).getLog() << "value %d of %s at %n 100%";
    const std::optional<std::string> raw = logger.nextRaw();
    ASSERT_TRUE(raw);
    // The priority is the facility plus the severity: LOG_LOCAL2 is 18 * 8 = 144 and LOG_INFO is
    // 6, together 150. Only the raw datagram is checked for it.
    EXPECT_EQ(raw->rfind("<150>", 0), 0u) << *raw;  // LOG_LOCAL2 | LOG_INFO
    EXPECT_THAT(*raw, HasSubstr(" vexlor-log-test: TIME "));
    EXPECT_THAT(*raw, EndsWith("/TRACE(thread " + threadId() + "): value %d of %s at %n 100%"));
}

TEST_F(LogTest, DefaultSyslogTopicsWithNothingOnStandardError) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    Log::systopics_ = TRACE | DIAG;
    Log::startSyslog("log-test", 0);

    testing::internal::CaptureStderr();
    // Shifting the bit visits each topic from TRACE to LOCK once. topics_ is not set here, so the
    // empty standard error depends on the mask the case starts with.
    for (uint64_t topic = TRACE; topic <= LOCK; topic <<= 1)
        if (Log::isEnabled(topic)) Log(topic).getLog() << "topic " << topic;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::vector<std::string> received;
    // Reads on until no record comes, so that one from a topic outside the mask would be counted
    // and fail the size check.
    while (const std::optional<VexlorTest::SyslogRecord> record = logger.next(200))
        received.push_back(record->text);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_THAT(received[0], EndsWith("/TRACE(thread " + threadId() + "): topic 1"));
    EXPECT_THAT(received[1], EndsWith("/DIAG(thread " + threadId() + "): topic 2"));
}

TEST_F(LogTest, SecondStartSyslogAddsNoTopics) {
    Log::systopics_ = TRACE | DIAG;
    Log::startSyslog("log-test", DATA);
    EXPECT_EQ(Log::systopics_, TRACE | DIAG | DATA);
    // The service is already running, so COMM is not added; the first call did add DATA.
    Log::startSyslog("other", COMM);
    EXPECT_EQ(Log::systopics_, TRACE | DIAG | DATA);
    Log::stopSyslog();
    EXPECT_EQ(Log::systopics_, TRACE | DIAG | DATA);  // stopping changes no mask either
}

TEST_F(LogTest, StopSyslogWritesSetupRecordOnce) {
    Log::topics_ = SETUP;
    // The capture spans all three stops and the pattern must match all of it, so a record from the
    // first or the last stop would fail the case.
    testing::internal::CaptureStderr();
    Log::stopSyslog();  // not started: nothing
    Log::startSyslog("log-test", 0);
    Log::stopSyslog();
    Log::stopSyslog();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                MatchesRegex(R"(TIME [0-9.e+-]+s VEXLOR/SETUP\(thread [0-9]+\): )"
                             R"(syslog service has been stopped\.
)"));
}

// The second argument, the detail, counts only in topics_, whereas the first, the topic, may be in
// either mask. The last check clears systopics_, which leaves ALLOC in neither.
TEST_F(LogTest, DetailNeedsItsBitOnStandardErrorAlone) {
    Log::systopics_ = ALLOC | DEBUG;
    EXPECT_FALSE(Log::isDetail(ALLOC, DEBUG));  // DEBUG only in the syslog mask
    Log::topics_ = DEBUG;
    EXPECT_TRUE(Log::isDetail(ALLOC, DEBUG));  // ALLOC in either mask
    Log::systopics_ = 0;
    EXPECT_FALSE(Log::isDetail(ALLOC, DEBUG));
}

// The record macros: the stream expression runs only when the record is written, and
// the record reaches standard error only when its topic is there.
enum class RecordForm { Plain, Detail, Delay, Trace };

struct RecordCase {
    const char* name;
    RecordForm form;
    uint64_t topics;
    uint64_t systopics;
    // Kept apart from stderrStart because a record can be written without reaching standard error:
    // with its topic in systopics_ alone, the stream expression still runs. The masks decide this,
    // as no case here starts the syslog service.
    bool evaluated;
    const char* stderrStart;  // nullptr: nothing on standard error
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class LogRecordTest : public LogTest, public testing::WithParamInterface<RecordCase> {};

TEST_P(LogRecordTest, StreamRunsOnlyForAWrittenRecord) {
    const RecordCase& c = GetParam();
    Log::topics_ = c.topics;
    Log::systopics_ = c.systopics;
    int evaluations = 0;
    // Counts its calls, which shows whether the macro evaluated what stands to the right of <<.
    const auto text = [&evaluations] {
        ++evaluations;
        return std::string("the record");
    };
    testing::internal::CaptureStderr();
    switch (c.form) {
        case RecordForm::Plain:
            VEXLOR_LOG(COMM) << text();
            break;
        case RecordForm::Detail:
            VEXLOR_LOG_DETAIL(DATA, RECV) << text();
            break;
        case RecordForm::Delay:
            VEXLOR_LOG_DELAY(RECV) << text();
            break;
        case RecordForm::Trace:
            VEXLOR_TRACE("unit") << text();
            break;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(evaluations, c.evaluated ? 1 : 0);
    if (c.stderrStart == nullptr) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
        // Fits the forms whose prefix ends with the thread id. A trace header ends with "||"
        // instead, so a Trace case that expects standard error output would need another check
        // here.
        EXPECT_THAT(err, EndsWith("): the record\n"));
    }
}

// For Detail, DATA is the topic and RECV the detail: with RECV in topics_ and DATA in systopics_
// the record is written, but to syslog only. With the two swapped it is not, since the detail must
// be in topics_. VEXLOR_TRACE goes by systopics_, so TRACE in topics_ alone does not run the
// stream expression.
INSTANTIATE_TEST_SUITE_P(
    Forms, LogRecordTest,
    testing::Values(
        RecordCase{"PlainToStderr", RecordForm::Plain, COMM, 0, true, "TIME "},
        RecordCase{"PlainToSyslogOnly", RecordForm::Plain, 0, COMM, true, nullptr},
        RecordCase{"PlainOff", RecordForm::Plain, DATA | DEBUG, TRACE | DIAG, false, nullptr},
        RecordCase{"DetailBothOnStderr", RecordForm::Detail, RECV | DATA, 0, true, "TIME "},
        RecordCase{"DetailTopicInSyslog", RecordForm::Detail, RECV, DATA, true, nullptr},
        RecordCase{"DetailWithoutDetail", RecordForm::Detail, DATA, RECV, false, nullptr},
        RecordCase{"DetailWithoutTopic", RecordForm::Detail, RECV, 0, false, nullptr},
        RecordCase{"DelayToStderr", RecordForm::Delay, RECV, 0, true, "DELAY "},
        RecordCase{"DelayOff", RecordForm::Delay, SEND, 0, false, nullptr},
        RecordCase{"TraceToSyslog", RecordForm::Trace, 0, TRACE, true, nullptr},
        RecordCase{"TraceNotOnStderr", RecordForm::Trace, TRACE, 0, false, nullptr}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// A record under a caller's `if` leaves the caller's `else` to that `if`.
TEST_F(LogTest, RecordUnderAnIfKeepsTheCallersElse) {
    // Both masks are empty so that the record is off, the state in which an else taken over by the
    // macro would run.
    Log::topics_ = 0;
    Log::systopics_ = 0;
    for (const bool outer : {true, false}) {
        bool elseTaken = false;
        // The missing braces are the point of the case. If the macro ended in an open if, the else
        // would bind to it: elseTaken would be true for outer == true and stay false for outer ==
        // false, the reverse of what is expected.
        if (outer)
            VEXLOR_LOG(COMM) << "not written";
        else
            elseTaken = true;
        EXPECT_EQ(elseTaken, !outer);
    }
}

}  // namespace
