// The value syntax of vexlor write and read, on registers of a controller built
// from the test file (no connection), and the date and JSON texts.
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <cmath>
#include <ctime>

#include "CliRun.h"
#include "DateText.h"
#include "JsonWriter.h"
#include "ValueParser.h"

namespace cli_test {
namespace {

using Vexlor::Register;
using VexlorCli::DateText;
using VexlorCli::ValueParser;

// Checks how typed text becomes register values, and how dates and JSON texts are read and
// written. The fixture builds a controller from a parameter file through the Service singleton and
// deletes that instance after each test. A value case passes through three steps in order: parse
// checks the text against a register and returns a setter, the setter stores the values, and sent
// reads them back for comparison. The date test shares the fixture without touching the
// controller, and the JSON test needs no fixture at all.
class ValueSyntaxTest : public CliTest {
protected:
    void SetUp() override {
        // Must come first: it changes to the source root, and the parameter file below is named
        // relative to it.
        CliTest::SetUp();
        Vexlor::Service* service = Vexlor::Service::getInstance(0, nullptr);
        plc_ = service->getCluster("vexlor-cli-test", "1")
                   ->getPLC("localhost", "tests/cli/data/cli_s7.vexlorparam");
    }
    void TearDown() override { Vexlor::Service::deleteInstance(); }

    // Nothing checks for null here, so the name must be a register of dev1 in the test file.
    Register& reg(const std::string& name) { return *plc_->getDevice("dev1")->getRegister(name); }

    // The values to send, element by element, after the setter ran.
    std::string sent(const Register& r) const {
        std::string out;
        // Goes row by row, so a 2x2 register set from "1,2;3,4" gives "1 2 3 4". Blanks are put
        // between elements and not after the last; the trailing blank in the expected dates comes
        // from the register's own text.
        for (uint32_t i = 0; i < r.getDimension1(); ++i)
            for (uint32_t j = 0; j < r.getDimension2(); ++j)
                out += (out.empty() ? "" : " ") + r.getOutputValAsString(i, j);
        return out;
    }

    // Set in SetUp and never deleted by the fixture itself; use it only before TearDown deletes
    // the service instance.
    Vexlor::PLC* plc_ = nullptr;
};

struct Case {
    const char* reg;
    const char* text;
    int code;              // 0: accepted
    const char* expected;  // accepted: the values to send; refused: part of the message
};

TEST_F(ValueSyntaxTest, ValuesAreReadForTheFormatAndShapeOfTheirRegister) {
    // Commas separate the values of a row and semicolons the rows. The shape counts as well as the
    // number of values: "1,2,3,4" has enough for the 2x2 grid but is refused as one row. A single
    // column such as limits accepts either separator. Numeric cases sit at the edges of the
    // format, for example 65535 and 65536 for uInt16.
    const Case cases[] = {
        {"mode", "7", 0, "7"},
        {"mode", " 0x2A ", 0, "42"},
        {"mode", "+65535", 0, "65535"},
        {"mode", "65536", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "65536 is out of range for uInt16"},
        {"mode", "-1", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "out of range"},
        {"mode", "-0", 0, "0"},
        {"mode", "7a", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "'7a' does not read as uInt16"},
        {"mode", "1e3", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "does not read"},
        {"mode", "0x", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "does not read"},
        {"mode", "--5", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "does not read"},
        {"mode", "", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "does not read"},
        {"mode", "1,2", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "2 values given, it holds 1 (1x1)"},
        {"limits", "1,-2,3", 0, "1 -2 3"},
        {"limits", "1;-2;3", 0, "1 -2 3"},  // N x 1: N rows of one
        {"limits", "-2147483648,2147483647,-0x10", 0, "-2147483648 2147483647 -16"},
        {"limits", "2147483648,0,0", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "out of range for Int32"},
        {"limits", "1,2,3,4", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "4 values given, it holds 3"},
        {"limits", "1;2", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "2 rows given, it has 3"},
        {"grid", "1,2;3,4", 0, "1 2 3 4"},
        {"grid", "1,2;3", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "row 2 has 1 values"},
        {"grid", "1,2,3,4", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "1 rows given, it has 2 (2x2)"},
        {"grid", "1,2;3,40000", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "out of range for Int16"},
        {"target", "2.5", 0, "2.5"},
        {"target", "-1e-3", 0, "-0.001"},
        {"target", "3.4e38", 0, "3.4e+38"},
        {"target", "1e39", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "out of range for Float32"},
        {"target", "2,5", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "2 values given"},
        {"target", "two", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "'two' does not read as Float32"},
        // A scalar string is taken as given, separators, blanks and all.
        {"name", " a,b;c\\", 0, " a,b;c\\"},
        {"name", "", 0, ""},
        // A longer text is set whole; the send cuts it.
        {"name", "123456789", 0, "123456789"},
        {"names", "a\\,b,c\\;", 0, "a,b c;"},
        {"names", "x", Vexlor::DATA_ARRAY_LENGTH_MISMATCH, "1 values given, it holds 2"},
        {"names", "abcde,x", 0, "abcde x"},
        {"due", "2016-05-02T10:20", 0, "2016-5-2-10:20:0 "},
        {"due", "2016-05-02 10:20:30", 0, "2016-5-2-10:20:30 "},
        {"due", "2016-13-01", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "no such day"},
        {"due", "yesterday", Vexlor::PARAM_FORMAT_TYPE_MISMATCH, "is not an ISO 8601 date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reg) + "=" + c.text);
        // Registers are not reset between cases, so an accepted case must set all the elements it
        // expects to read back.
        Register& r = reg(c.reg);
        try {
            // A refused text throws here, before there is a setter to run, and the handler below
            // compares the code and message.
            const ValueParser::Setter setter = ValueParser::parse(r, c.text);
            // Reached only when the text was accepted. If the case expected a refusal, this ends
            // the whole test, so the setter is not run and later cases are not tried.
            ASSERT_EQ(c.code, 0) << "accepted";
            setter(r);
            EXPECT_EQ(sent(r), c.expected);
        } catch (const Vexlor::VexlorException& ex) {
            // An unexpected refusal ends up here too, with its code compared to 0.
            EXPECT_EQ(ex.getCode(), c.code) << ex.getMessage();
            EXPECT_TRUE(contains(ex.getMessage(), std::string(c.reg) + ": ")) << ex.getMessage();
            EXPECT_TRUE(contains(ex.getMessage(), c.expected)) << ex.getMessage();
        }
    }
}

TEST_F(ValueSyntaxTest, DatesAreIso8601LocalTimeUnlessTheyNameAnOffset) {
    std::tm local{};
    // Years count from 1900 and months from 0, so 116 and 4 mean May 2016.
    local.tm_year = 116;
    local.tm_mon = 4;
    local.tm_mday = 2;
    local.tm_hour = 10;
    local.tm_min = 20;
    local.tm_sec = 30;
    // Lets mktime find out whether summer time applies; a fixed 0 would put the result an hour off
    // in zones that have it in May.
    local.tm_isdst = -1;
    // Derived in the local zone of the machine, so the comparisons hold wherever the test runs.
    const double expected = static_cast<double>(mktime(&local));
    EXPECT_DOUBLE_EQ(DateText::parse("2016-05-02T10:20:30"), expected);
    EXPECT_DOUBLE_EQ(DateText::parse("2016-05-02T10:20:30.25"), expected + 0.25);
    // 1462184430 is 10:20:30 UTC on that day. The next two lines name the same instant: 12:20:30
    // less 2 hours, and 05:50:30 plus 4 hours 30 minutes, the latter with no colon in its offset.
    EXPECT_DOUBLE_EQ(DateText::parse("2016-05-02T10:20:30Z"), 1462184430.0);
    EXPECT_DOUBLE_EQ(DateText::parse("2016-05-02T12:20:30+02:00"), 1462184430.0);
    EXPECT_DOUBLE_EQ(DateText::parse("2016-05-02T05:50:30-0430"), 1462184430.0);
    EXPECT_DOUBLE_EQ(DateText::parse("2016-02-29"), DateText::parse("2016-02-29T00:00:00"));
    // Each text breaks one rule: a leap day in a common year, missing leading zeros, hour 24,
    // minute 60, a point without digits, an offset of one digit, and a trailing letter or blank.
    for (const char* bad :
         {"2015-02-29", "2016-5-2", "2016-05-02T24:00", "2016-05-02T10:60", "2016-05-02T10:20:30.",
          "2016-05-02T10:20:30+2", "2016-05-02x", "2016-05-02T10:20:30 "})
        EXPECT_THROW(DateText::parse(bad), std::invalid_argument) << bad;

    EXPECT_EQ(DateText::formatDate(expected), "2016-05-02T10:20:30");
    EXPECT_EQ(DateText::formatDate(expected + 0.25), "2016-05-02T10:20:30.250");
    // 0.9996 rounds to 1.000 at three digits, so the carry must reach the seconds: 30 becomes 31,
    // and no fraction is shown.
    EXPECT_EQ(DateText::formatDate(expected + 0.9996), "2016-05-02T10:20:31");
    // The second number counts microseconds and is padded to six digits, so 42 becomes .000042.
    EXPECT_EQ(DateText::formatTimeStamp({static_cast<time_t>(expected), 42}),
              "2016-05-02T10:20:30.000042");
}

TEST(JsonWriterTest, TextsStayValidJson) {
    using VexlorCli::JsonWriter;
    EXPECT_EQ(JsonWriter::quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(JsonWriter::quote("gr\xC3\xBC\xC3\x9F"), "\"gr\xC3\xBC\xC3\x9F\"");  // UTF-8 kept
    // Bytes that are not UTF-8 (here Latin-1, a cut sequence, a surrogate) become
    // the characters of their value.
    EXPECT_EQ(JsonWriter::quote("caf\xE9"), "\"caf\\u00e9\"");
    EXPECT_EQ(JsonWriter::quote("\xC3"), "\"\\u00c3\"");
    // Together these bytes would decode to U+D800, which UTF-8 excludes, so each of the three is
    // escaped on its own.
    EXPECT_EQ(JsonWriter::quote("\xED\xA0\x80"), "\"\\u00ed\\u00a0\\u0080\"");

    JsonWriter json;
    // The writer places the commas itself, and the object stays open across the two statements
    // until endObject. JSON has no number for NaN, so it is written as the string "nan".
    json.beginObject().key("a").beginArray().value(1).value(2.5).value(std::nan("")).endArray();
    json.key("b").null().key("c").value(false).endObject();
    EXPECT_EQ(json.text(), "{\"a\":[1,2.5,\"nan\"],\"b\":null,\"c\":false}");
}

}  // namespace
}  // namespace cli_test
