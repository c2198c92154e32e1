/*
 * Checks what a VexlorException carries and what it writes. Building one joins a fixed text,
 * chosen by its error code, with the caller's extra text and also sends a log record, so the
 * constructor has a side effect that depends on the process-wide masks Log::topics_ and
 * Log::systopics_. Tests that expect a record therefore set a mask first, start the capture next
 * and only then build the exception; one built before the capture leaves its record out of the
 * captured text. The last test follows such records to syslog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "SuiteSupport.h"
#include "SyslogCapture.h"

using namespace Vexlor;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

namespace {

// Exceptions log themselves: every case starts from known masks and leaves them.
class ExceptionTest : public testing::Test {
private:
    // As a member, the guard spans the whole test body, early returns included. Tests that set no
    // mask, such as NoRecordWhenErrorIsInNoMask, rely on ERROR being in neither mask at the start.
    vexlor_test::LogMaskGuard masks_;
};

// One expected row. code is a plain int so that rows can also hold numbers without a text of their
// own, such as 0 and 63; text is the fixed part alone, with its trailing blank or line feed where
// it has one.
struct CodeCase {
    int code;
    ErrorCategory category;
    const char* text;
};

// The codes with their categories and fixed texts, as a client sees them.
const CodeCase codeCases[] = {
    {1, XML_PARSING_FAULT, "This XML parameters file is not well-formed: "},
    {2, XML_PARSING_FAULT, "XML Element not found within the parameters file: "},
    {3, XML_PARSING_FAULT,
     "The following rule does not match any XML Element within the parameters file:\n"},
    {4, XML_PARSING_FAULT, "Cannot create the XML path context."},
    {5, XML_PARSING_FAULT, "Cannot find evaluate xPath expression."},
    {6, XML_PARSING_FAULT, "XML Attribute not found within the parameters file."},
    {7, XML_PARSING_FAULT,
     "Design and Deployment data are not consistent (Registers and Blocks list."},
    {8, XML_PARSING_FAULT, "XML data type mismatch within the parameters file."},
    {9, DATA_FAULT, "Register Design has a wrong data format: "},
    {10, DATA_FAULT, "Block Design has a wrong access-type: "},
    {11, DATA_FAULT, "Register Design has a wrong synchronization type: "},
    {12, DATA_FAULT, "Controller Deployment has a wrong manufacturer: "},
    {13, DATA_FAULT, "Controller Deployment has a wrong model: "},
    {14, DATA_FAULT, "Controller Deployment has a wrong system: "},
    {15, DATA_FAULT, "Controller Deployment has a wrong protocol mode: "},
    {16, DATA_FAULT, "Trying to read a write-only register: "},
    {17, DATA_FAULT, "Trying to write a read-only register: "},
    {18, DATA_FAULT, "Synchronization and Access types of this register are not compatible: "},
    {19, DATA_FAULT, "Array length is not compatible: "},
    {20, PARAM_FAULT, "Incorrect VEXLOR service arguments."},
    {21, PARAM_FAULT, "This parameters file does not exist: "},
    {22, PARAM_FAULT, "Unknown block-name: "},
    {23, PARAM_FAULT, "Unknown device-name: "},
    {24, PARAM_FAULT, "Unknown register-name: "},
    {25, PARAM_FAULT, "Use of inappropriate method (access-type) to access the block: "},
    {26, PARAM_FAULT, "Use of inappropriate method (format/dimension) to access the register: "},
    {27, PARAM_FAULT,
     "Trying to access the following array-register with wrong index or dimension: "},
    {28, PARAM_FAULT, "Trying to access the Time-Stamp of a Write-Only register: "},
    {29, PARAM_FAULT,
     "Schneider uses 16bit alignment addressing. The Block address should be an even value: "},
    {30, PARAM_FAULT, "The specified block-size exceeds the one allocated: "},
    {31, PARAM_FAULT, "This IP address is unknown or not well-formed: "},
    {32, PARAM_FAULT, "This controller hostname is unknown or not well-formed: "},
    {33, COMM_FAULT, "Unable to connect the controller: "},
    {34, COMM_FAULT, "Unable to re-connect the controller: "},
    {35, COMM_FAULT, "Connection has been closed with the controller: "},
    {36, COMM_FAULT, "Controller connection already enabled: "},
    {37, COMM_FAULT, "Controller already connected: "},
    {38, COMM_FAULT, "Trying to access (send/recv) a controller that is not connected yet: "},
    {39, COMM_FAULT, "Data-block resizing is allowed only with single device access (send/recv)."},
    {40, CONFIG_FAULT, "This controller/Design deployment does not exist: "},
    {41, CONFIG_FAULT,
     "The client configuration is not consistent with the mapping of the controller: "},
    {42, CONFIG_FAULT,
     "Reading the controller Header data has failed: IP address of that client is not allowed or "
     "the controller memory is empty: "},
    {43, DIAG_FAULT,
     "Connection is not allowed now because some of retentive slave registers are not "
     "initialized yet: "},
    {44, DIAG_FAULT, "Diagnostic and status report are not supported with this controller type: "},
    {45, CNV_SYSTEM_FAULT, "CNV library error: "},
    {46, CLIENT_SYSTEM_FAULT, "Unexpected error: "},
    // Outside the table (47 included): an unknown fault, never an error of its own.
    {47, UNKNOWN_FAULT, "Unknown fault."},
    {0, UNKNOWN_FAULT, "Unknown fault."},
    {63, UNKNOWN_FAULT, "Unknown fault."},
};

// A new error code needs a row in the table, since nothing in this loop notices a missing one.
TEST_F(ExceptionTest, EveryCodeGivesItsCategoryAndFixedTextThenTheExtraText) {
    for (const CodeCase& c : codeCases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        const ErrorCode code = static_cast<ErrorCode>(c.code);
        const VexlorException ex("interface/core/Block.cpp", 120, code, std::string("Acq"));

        EXPECT_EQ(ex.getCode(), code);
        EXPECT_EQ(ex.getCategory(), c.category);
        // The two texts are joined with nothing between them, so a separator has to belong to the
        // fixed text: code 22 gives "Unknown block-name: Acq", but code 4 gives "Cannot create the
        // XML path context.Acq".
        EXPECT_EQ(std::string(ex.getMessage()), std::string(c.text) + "Acq");
        // The category number is taken from the enumerator, so this check follows a renumbering;
        // the literal 6/22 in the next test does not.
        EXPECT_EQ(std::string(ex.what()), std::to_string(static_cast<int>(c.category)) + "/" +
                                              std::to_string(c.code) +
                                              " interface/core/Block.cpp:120 " + c.text + "Acq");
    }
}

TEST_F(ExceptionTest, WhatOfBlockNameExample) {
    const VexlorException ex("interface/core/Block.cpp", 120, PARAM_UNKNOWN_BLOCK_NAME, "Acq");
    EXPECT_STREQ(ex.what(), "6/22 interface/core/Block.cpp:120 Unknown block-name: Acq");
}

TEST_F(ExceptionTest, EmptyExtraTextLeavesFixedTextAlone) {
    const VexlorException ex("f.cpp", 1, PARAM_INCORRECT_ARGUMENTS, "");
    EXPECT_STREQ(ex.getMessage(), "Incorrect VEXLOR service arguments.");
}

TEST_F(ExceptionTest, ExpressionMismatchPutsLineFeedBeforeExtraText) {
    const VexlorException ex("f.cpp", 1, XML_EXPRESSION_MISMATCH, "/Mapping/Class");
    EXPECT_STREQ(ex.getMessage(),
                 "The following rule does not match any XML Element within the parameters "
                 "file:\n/Mapping/Class");
}

// Library sources are built with a prefix map, so their positions read from the
// library's own source root.
TEST_F(ExceptionTest, LibraryRaisingSiteNamesFileFromSourceRoot) {
    try {
        // The library does not know a type x and raises code 11 itself, so the position is that of
        // its own source line, not of this test.
        Service::whichSynchroType("x");
        FAIL() << "no exception";
    } catch (const VexlorException& ex) {
        EXPECT_THAT(ex.what(), StartsWith("5/11 interface/core/VexlorService.cpp:"));
        // The line number stays open, so edits to the library source do not break the test.
        // MatchesRegex has to cover the whole text, so nothing may follow the x.
        EXPECT_THAT(ex.what(), MatchesRegex(R"(5/11 interface/core/VexlorService\.cpp:[0-9]+ )"
                                            R"(Register Design has a wrong synchronization )"
                                            R"(type: x)"));
    }
}

// Exceptions built without an ErrorCode report code 46, yet its fixed text "Unexpected error: " is
// not put in front, unlike in the table above.
TEST_F(ExceptionTest, UncodedFormsKeepTheirTextExactly) {
    const VexlorException plain("interface/a.cpp", 7, std::string("plain text"));
    // The third argument is an int here, not an ErrorCode, and that selects another constructor.
    // On Linux ENOENT is 2, which as an ErrorCode would give XML_PARSING_FAULT; the 1/46 below
    // shows that the number is not taken for a code.
    const VexlorException system("interface/b.cpp", 8, ENOENT, std::strerror(ENOENT));

    for (const VexlorException* ex : {&plain, &system}) {
        EXPECT_EQ(ex->getCategory(), CLIENT_SYSTEM_FAULT);
        EXPECT_EQ(ex->getCode(), UNEXPECTED_ERROR);
    }
    EXPECT_STREQ(plain.getMessage(), "plain text");
    EXPECT_STREQ(plain.what(), "1/46 interface/a.cpp:7 plain text");
    EXPECT_STREQ(system.getMessage(), "No such file or directory");
    EXPECT_STREQ(system.what(), "1/46 interface/b.cpp:8 No such file or directory");
}

// Start of an ERROR record, with time and thread number left open. The label is fixed, so a record
// labelled with another topic fails the match.
const char* const prefixPattern = R"(TIME [0-9.e+-]+s VEXLOR/ERROR\(thread [0-9]+\): )";

TEST_F(ExceptionTest, CreationWritesOneRecordThrowAndCatchNone) {
    Log::topics_ = ERROR;
    testing::internal::CaptureStderr();
    try {
        // The exception is built in place as the thrown object and caught by reference, so no copy
        // is made. A handler that caught by value would run the copy constructor, which writes a
        // record of its own.
        throw VexlorException("interface/core/Block.cpp", 120, PARAM_UNKNOWN_BLOCK_NAME, "Acq");
    } catch (const VexlorException&) {
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The pattern has no open-ended part and must cover all of err, so a second record would fail
    // it.
    EXPECT_THAT(
        err, MatchesRegex(std::string(prefixPattern) + R"(\[6/22\] interface/core/Block\.cpp:120, )"
                                                       R"(Unknown block-name: Acq
)"));
}

TEST_F(ExceptionTest, NoRecordWhenErrorIsInNoMask) {
    testing::internal::CaptureStderr();
    const VexlorException ex("f.cpp", 1, PARAM_UNKNOWN_BLOCK_NAME, "Acq");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Only DIAG lets the record through, but the label comes from the highest bit of the record's own
// mask: ERROR 4 and DIAG 2 make 6, which is labelled ERROR.
TEST_F(ExceptionTest, DiagFaultRecordIsLabelledError) {
    Log::topics_ = DIAG;  // DIAG alone is enough: the record's mask is ERROR and DIAG
    testing::internal::CaptureStderr();
    const VexlorException ex("f.cpp", 3, DIAG_PLC_REPORT_NOT_SUPPORTED, "plc1");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                MatchesRegex(std::string(prefixPattern) + R"(\[9/44\] f\.cpp:3, .*plc1
)"));
}

TEST_F(ExceptionTest, CopyKeepsOnlyTheMessageAndLogsItself) {
    Log::topics_ = ERROR;
    // Built before the capture starts, so err holds the copy's record and not this one's.
    const VexlorException source("f.cpp", 9, DIAG_SLAVE_REGISTER_NOT_INITIALIZED, "plc1");
    testing::internal::CaptureStderr();
    const VexlorException copy(source);  // NOLINT(performance-unnecessary-copy-initialization)
    const std::string err = testing::internal::GetCapturedStderr();

    // Category and code fall back to 1/46, and file and line to an empty name and -1, hence the
    // ":-1, " in the record. Code that needs the real values must hold on to the source by
    // reference.
    EXPECT_EQ(copy.getCode(), UNEXPECTED_ERROR);
    EXPECT_EQ(copy.getCategory(), CLIENT_SYSTEM_FAULT);
    EXPECT_STREQ(copy.getMessage(), source.getMessage());
    EXPECT_STREQ(copy.what(), "");
    EXPECT_THAT(err, MatchesRegex(std::string(prefixPattern) + R"(\[1/46\] :-1, )" +
                                  "Connection is not allowed now because some of retentive "
                                  "slave registers are not initialized yet: plc1\n"));
}

// print() does not depend on the masks: none is set here, yet the line appears. Unlike what(), it
// puts the numbers in brackets and a comma after the line number.
TEST_F(ExceptionTest, PrintWritesOneLineToStandardError) {
    const VexlorException ex("interface/equipment/PLC.cpp", 21, PARAM_FILE_NOT_FOUND, "a.xml");
    testing::internal::CaptureStderr();
    ex.print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vexlor::VexlorException [6/21] interface/equipment/PLC.cpp:21, This parameters "
              "file does not exist: a.xml\n");
}

// Only the syslog defaults enabled: diagnostics still reach syslog, other
// failures do not.
TEST_F(ExceptionTest, OnlyDiagFaultsReachSyslogWithDefaultTopics) {
    VexlorTest::SyslogCapture logger;
    if (!logger.ready()) GTEST_SKIP() << "needs the private /dev of the test namespace";
    Log::systopics_ = TRACE | DIAG;
    Log::startSyslog("exception-test", 0);

    testing::internal::CaptureStderr();
    // Of the four exceptions only diag has DIAG in its record's mask. param and unknown come
    // before it and copy after it, so a stray record would turn up as first or as second below.
    const VexlorException param("f.cpp", 1, PARAM_UNKNOWN_BLOCK_NAME, "Acq");
    const VexlorException unknown("f.cpp", 2, UNEXPECTED_ERROR, "x");
    const VexlorException diag("f.cpp", 3, DIAG_PLC_REPORT_NOT_SUPPORTED, "plc1");
    const VexlorException copy(diag);  // a copy is no diagnostic any more
    // The marker closes the sequence: finding it right after the diag record proves that the copy
    // sent nothing, without waiting for a timeout.
    if (Log::isEnabled(TRACE)) Log(TRACE).getLog() << "end of test";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Log::stopSyslog();

    const std::optional<VexlorTest::SyslogRecord> first = logger.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ident, "exception-test");
    EXPECT_THAT(first->text, MatchesRegex(std::string(prefixPattern) + R"(\[9/44\] f\.cpp:3, )"
                                                                       R"(.*plc1)"));
    // Datagrams from one sender keep their order: the next one is the marker.
    const std::optional<VexlorTest::SyslogRecord> second = logger.next();
    ASSERT_TRUE(second);
    EXPECT_THAT(second->text, HasSubstr("/TRACE(thread "));
    EXPECT_THAT(second->text, testing::EndsWith("): end of test"));
}

}  // namespace
