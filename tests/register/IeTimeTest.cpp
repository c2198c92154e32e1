// Controller dates in BCD: S7 DATE_AND_TIME and the Modbus layout, both directions,
// through local time.
#include <gtest/gtest.h>
#include <vexlor/protocol/core/ie_time.h>

#include <array>
#include <cstdint>
#include <limits>

#include "RegisterTestSupport.h"

using namespace Vexlor::Protocol;

namespace register_test {
namespace {

using Date8 = std::array<uint8_t, 8>;

// The two arrays hold the same instant. S7 runs from year down to seconds and ends with two
// fraction bytes; Modbus starts with the hundredths, climbs from seconds to year and ends with a
// century byte.
struct DecodeCase {
    const char* what;
    Date8 s7;
    Date8 modbus;
    double expected;  // seconds since the epoch
};

// Zurich keeps summer time, so these also show that the system decides about it.
class IeTimeTest : public ::testing::Test {
protected:
    // As a fixture member the zone is set before a test body runs and lasts until it ends. The
    // expected UTC values depend on it: 10:20:30 in May is 08:20:30 UTC, while 10:00 in January is
    // 09:00 UTC.
    ScopedTimeZone zone_{"Europe/Zurich"};
};

// The two-digit year alone picks the century: 0x89 gives 2089 and 0x90 gives 1990, even though the
// Modbus rows carry 0x20 as century byte. The last row is a leap day whose local midnight falls on
// 28 February in UTC.
TEST_F(IeTimeTest, DecodesBothLayouts) {
    const DecodeCase cases[] = {
        {"summer, fraction .25",
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x25, 0x00},
         {0x25, 0x30, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20},
         utcSeconds(2016, 5, 2, 8, 20, 30) + 0.25},
        {"winter",
         {0x16, 0x01, 0x15, 0x10, 0x00, 0x00, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x10, 0x15, 0x01, 0x16, 0x20},
         utcSeconds(2016, 1, 15, 9, 0, 0)},
        {"year 89 is 2089",
         {0x89, 0x07, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x12, 0x01, 0x07, 0x89, 0x20},
         utcSeconds(2089, 7, 1, 10, 0, 0)},
        {"year 90 is 1990",
         {0x90, 0x07, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x12, 0x01, 0x07, 0x90, 0x20},
         utcSeconds(1990, 7, 1, 10, 0, 0)},
        {"year 99 is 1999",
         {0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x00, 0x00},
         {0x00, 0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 0x20},
         utcSeconds(1999, 12, 31, 22, 59, 59)},
        {"year 00 is 2000",
         {0x00, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x00, 0x29, 0x02, 0x00, 0x20},
         utcSeconds(2000, 2, 28, 23, 0, 0)},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(IeRfcGetTime(c.s7.data()), c.expected);
        EXPECT_DOUBLE_EQ(IeMdbGetTime(c.modbus.data()), c.expected);
    }
}

// Bytes 6 and the high nibble of 7 are milliseconds; the weekday, the low nibble, is
// not read.
TEST_F(IeTimeTest, S7MillisecondsLeaveTheWeekdayOut) {
    const Date8 monday{0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x12, 0x32};
    const Date8 noWeekday{0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x12, 0x30};
    EXPECT_NEAR(IeRfcGetTime(monday.data()) - utcSeconds(2016, 5, 2, 8, 20, 30), 0.123, 1e-6);
    EXPECT_EQ(IeRfcGetTime(monday.data()), IeRfcGetTime(noWeekday.data()));
}

TEST_F(IeTimeTest, ModbusCenturyByteIsNotRead) {
    Date8 dt{0x25, 0x30, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20};
    const double withCentury = IeMdbGetTime(dt.data());
    dt[7] = 0x99;
    EXPECT_DOUBLE_EQ(IeMdbGetTime(dt.data()), withCentury);
}

TEST_F(IeTimeTest, EncodesWholeSecondsInLocalTime) {
    const int64_t epoch = static_cast<int64_t>(utcSeconds(2016, 5, 2, 8, 20, 30));
    Date8 s7;
    // The 0xEE fill exposes a byte the encoder leaves unwritten, as the whole array is compared,
    // zero fraction bytes included.
    s7.fill(0xEE);
    Date8 modbus;
    modbus.fill(0xEE);
    EXPECT_EQ(IeRfcSetTime(s7.data(), epoch), 0);
    EXPECT_EQ(IeMdbSetTime(modbus.data(), epoch), 0);
    EXPECT_EQ(s7, (Date8{0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x00, 0x00}));
    EXPECT_EQ(modbus, (Date8{0x00, 0x30, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20}));
}

// 1990 to 2089 are the years the encodings hold; a time outside them is refused, and
// 0, the empty date, is written as all zero bytes, which read back as 0.
TEST_F(IeTimeTest, OnlyTheYearsOfTheEncodingAndTheEmptyDateAreWritten) {
    const struct {
        const char* what;
        int64_t epoch;
        int result;
        uint8_t yearByte;
    } cases[] = {
        {"1990", static_cast<int64_t>(utcSeconds(1990, 1, 1, 0, 0, 0)), 0, 0x90},
        {"2089", static_cast<int64_t>(utcSeconds(2089, 12, 31, 22, 0, 0)), 0, 0x89},
        {"1989", static_cast<int64_t>(utcSeconds(1989, 12, 31, 22, 0, 0)), -1, 0},
        {"2100", static_cast<int64_t>(utcSeconds(2100, 6, 15, 0, 0, 0)), -1, 0},
        {"1900", static_cast<int64_t>(utcSeconds(1900, 6, 15, 0, 0, 0)), -1, 0},
        {"the empty date", 0, 0, 0},
        {"beyond time_t", std::numeric_limits<int64_t>::min(), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Date8 s7;
        s7.fill(0xEE);
        Date8 modbus;
        modbus.fill(0xEE);
        EXPECT_EQ(IeRfcSetTime(s7.data(), c.epoch), c.result);
        EXPECT_EQ(IeMdbSetTime(modbus.data(), c.epoch), c.result);
        EXPECT_EQ(IeDateEncodable(c.epoch), c.result == 0);
        EXPECT_EQ(s7[0], c.yearByte);
        EXPECT_EQ(modbus[6], c.yearByte);
        if (c.result != 0 || c.epoch == 0) {
            EXPECT_EQ(s7, Date8{});
            EXPECT_EQ(modbus, Date8{});
            continue;
        }
        EXPECT_DOUBLE_EQ(IeRfcGetTime(s7.data()), static_cast<double>(c.epoch));
        EXPECT_DOUBLE_EQ(IeMdbGetTime(modbus.data()), static_cast<double>(c.epoch));
    }
}

// Fields that are no calendar date are not rolled into another one: they read as 0,
// as all zero bytes do.
TEST_F(IeTimeTest, FieldsOutOfRangeReadAsNoDate) {
    const struct {
        const char* what;
        Date8 s7;
        Date8 modbus;
    } cases[] = {
        {"all zero", {}, {}},
        {"month 0", {0x16, 0x00, 0x02, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x02, 0x00, 0x16, 0x20}},
        {"month 13", {0x16, 0x13, 0x02, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x02, 0x13, 0x16, 0x20}},
        {"day 0", {0x16, 0x05, 0x00, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x00, 0x05, 0x16, 0x20}},
        {"day 32", {0x16, 0x05, 0x32, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x32, 0x05, 0x16, 0x20}},
        {"February 30", {0x16, 0x02, 0x30, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x30, 0x02, 0x16, 0x20}},
        {"February 29, 2015",
         {0x15, 0x02, 0x29, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0x29, 0x02, 0x15, 0x20}},
        {"hour 24", {0x16, 0x05, 0x02, 0x24, 0, 0, 0, 0}, {0, 0, 0, 0x24, 0x02, 0x05, 0x16, 0x20}},
        {"minute 60",
         {0x16, 0x05, 0x02, 0, 0x60, 0, 0, 0},
         {0, 0, 0x60, 0, 0x02, 0x05, 0x16, 0x20}},
        {"second 60",
         {0x16, 0x05, 0x02, 0, 0, 0x60, 0, 0},
         {0, 0x60, 0, 0, 0x02, 0x05, 0x16, 0x20}},
        {"nibble above 9 in the seconds",
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x5F, 0, 0},
         {0, 0x5F, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20}},
        {"nibble above 9 in the year",
         {0x1A, 0x05, 0x02, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0x02, 0x05, 0x1A, 0x20}},
        {"nibble above 9 in the fraction",
         {0x16, 0x05, 0x02, 0, 0, 0, 0xA0, 0},
         {0xA0, 0, 0, 0, 0x02, 0x05, 0x16, 0x20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IeRfcGetTime(c.s7.data()), 0.0);
        EXPECT_EQ(IeMdbGetTime(c.modbus.data()), 0.0);
    }
    // The third millisecond digit above 9, in S7 alone.
    const Date8 s7{0x16, 0x05, 0x02, 0, 0, 0, 0x00, 0xA1};
    EXPECT_EQ(IeRfcGetTime(s7.data()), 0.0);
    // February 29 of a leap year is a date.
    const Date8 leap{0x16, 0x02, 0x29, 0x12, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(IeRfcGetTime(leap.data()), utcSeconds(2016, 2, 29, 11, 0, 0));
}

}  // namespace
}  // namespace register_test
