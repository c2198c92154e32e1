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

TEST_F(IeTimeTest, S7FractionBytesAddHundredthsAndTenThousandths) {
    const Date8 dt{0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x12, 0x34};
    // 0x12 adds 12/100 and 0x34 adds 34/10000. Doubles near 1.46e9 are about 2.4e-7 apart, so the
    // difference cannot be compared exactly.
    EXPECT_NEAR(IeRfcGetTime(dt.data()) - utcSeconds(2016, 5, 2, 8, 20, 30), 0.1234, 1e-6);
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

// Outside 2000..2099 the year within its century is written, so 1990..2089 come back.
TEST_F(IeTimeTest, YearsOutsideTheCenturyKeepTheirLastTwoDigits) {
    const struct {
        int64_t epoch;
        uint8_t yearByte;
        double decoded;
    } cases[] = {
        {static_cast<int64_t>(utcSeconds(1995, 6, 1, 10, 0, 0)), 0x95,
         utcSeconds(1995, 6, 1, 10, 0, 0)},
        {static_cast<int64_t>(utcSeconds(2150, 6, 1, 10, 0, 0)), 0x50,
         utcSeconds(2050, 6, 1, 10, 0, 0)},
    };
    // 2150 is stored as 0x50 and decodes as 2050, a century early; 1995 is stored as 0x95 and
    // survives the round trip.
    for (const auto& c : cases) {
        Date8 s7{};
        Date8 modbus{};
        IeRfcSetTime(s7.data(), c.epoch);
        IeMdbSetTime(modbus.data(), c.epoch);
        EXPECT_EQ(s7[0], c.yearByte);
        EXPECT_EQ(modbus[6], c.yearByte);
        EXPECT_DOUBLE_EQ(IeRfcGetTime(s7.data()), c.decoded);
        EXPECT_DOUBLE_EQ(IeMdbGetTime(modbus.data()), c.decoded);
    }
}

// A nibble above 9 counts at its value (0x5F is 5 * 10 + 15 = 65 seconds): a fixed
// result, computed from the 8 bytes alone.
TEST_F(IeTimeTest, DigitsAboveNineDecodeByNibbleValue) {
    const Date8 s7{0x16, 0x05, 0x02, 0x10, 0x20, 0x5F, 0x00, 0x00};
    const Date8 modbus{0x00, 0x5F, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20};
    // The surplus carries into the minute, so the result is 08:21:05 UTC.
    const double expected = utcSeconds(2016, 5, 2, 8, 20, 0) + 65;
    EXPECT_DOUBLE_EQ(IeRfcGetTime(s7.data()), expected);
    EXPECT_DOUBLE_EQ(IeMdbGetTime(modbus.data()), expected);

    const Date8 allBad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // No particular value is expected here, just the same one twice. A NaN would fail, since it
    // does not equal itself.
    EXPECT_DOUBLE_EQ(IeRfcGetTime(allBad.data()), IeRfcGetTime(allBad.data()));
    EXPECT_DOUBLE_EQ(IeMdbGetTime(allBad.data()), IeMdbGetTime(allBad.data()));
}

TEST_F(IeTimeTest, SecondsWithoutLocalTimeWriteAZeroDate) {
    Date8 s7;
    s7.fill(0xEE);
    Date8 modbus;
    modbus.fill(0xEE);
    // This many seconds lies some 292 billion years ahead, more than the int year of a struct tm
    // can hold, so the local time conversion fails.
    const int64_t far = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(IeRfcSetTime(s7.data(), far), -1);
    EXPECT_EQ(IeMdbSetTime(modbus.data(), far), -1);
    EXPECT_EQ(s7, Date8{});
    // The failing call still overwrites the buffer, and the Modbus century byte stays 0x20 as in a
    // successful encode.
    EXPECT_EQ(modbus, (Date8{0, 0, 0, 0, 0, 0, 0, 0x20}));
}

}  // namespace
}  // namespace register_test
