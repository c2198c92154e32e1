/*
 * Converts between epoch seconds and two 8-byte BCD date layouts. Both readers decode bytes with
 * fromBcd() and centuryYear() and pass the fields to localSeconds(); both writers split the epoch
 * with brokenDown() and encode with toBcd().
 */
#include <vexlor/protocol/core/ie_time.h>

#include <cstring>
#include <ctime>
#include <limits>

namespace Vexlor::Protocol {

namespace {

// Nibble arithmetic, so that a digit above 9 cannot index anything.
int fromBcd(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

// The double modulo keeps negative values in 0..99 too: 2024 gives 0x24, -1 gives 0x99.
uint8_t toBcd(int value) {
    const int v = ((value % 100) + 100) % 100;
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// 0x95 gives 1995 and 0x24 gives 2024; a bad byte such as 0xFF decodes to 165 and gives 2165.
int centuryYear(uint8_t byte) {
    const int yy = fromBcd(byte);
    return (yy >= 90 && yy <= 99) ? 1900 + yy : 2000 + yy;
}

// tm counts years from 1900 and months from 0. mktime() carries excess fields over, so month 13
// becomes January of the next year.
double localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;  // the system decides whether summer time applies
    return static_cast<double>(std::mktime(&t));
}

bool brokenDown(int64_t epoch, std::tm& out) {
    // Checked before the cast, which could change the value where time_t is narrower than 64 bits.
    if (epoch < std::numeric_limits<time_t>::min() || epoch > std::numeric_limits<time_t>::max())
        return false;
    const time_t t = static_cast<time_t>(epoch);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace

double IeRfcGetTime(const uint8_t dt[8]) {
    const double seconds = localSeconds(centuryYear(dt[0]), fromBcd(dt[1]), fromBcd(dt[2]),
                                        fromBcd(dt[3]), fromBcd(dt[4]), fromBcd(dt[5]));
    // Bytes 0x12 and 0x34 add 0.12 + 0.0034 = 0.1234 s.
    return seconds + fromBcd(dt[6]) / 100.0 + fromBcd(dt[7]) / 1e4;
}

int IeRfcSetTime(uint8_t dt[8], int64_t epoch) {
    std::tm t{};
    if (!brokenDown(epoch, t)) {
        std::memset(dt, 0, 8);
        return -1;
    }
    // Only the last two digits are stored, so years 1990 to 2089 are the ones that read back
    // unchanged.
    dt[0] = toBcd(t.tm_year + 1900);
    dt[1] = toBcd(t.tm_mon + 1);
    dt[2] = toBcd(t.tm_mday);
    dt[3] = toBcd(t.tm_hour);
    dt[4] = toBcd(t.tm_min);
    dt[5] = toBcd(t.tm_sec);
    dt[6] = 0;
    dt[7] = 0;
    return 0;
}

double IeMdbGetTime(const uint8_t dt[8]) {
    const double seconds = localSeconds(centuryYear(dt[6]), fromBcd(dt[5]), fromBcd(dt[4]),
                                        fromBcd(dt[3]), fromBcd(dt[2]), fromBcd(dt[1]));
    return seconds + fromBcd(dt[0]) / 100.0;
}

int IeMdbSetTime(uint8_t dt[8], int64_t epoch) {
    std::tm t{};
    // Set before the conversion, so that the failure path, which clears only bytes 0 to 6, keeps
    // it.
    dt[7] = 0x20;
    if (!brokenDown(epoch, t)) {
        std::memset(dt, 0, 7);
        return -1;
    }
    dt[0] = 0;
    dt[1] = toBcd(t.tm_sec);
    dt[2] = toBcd(t.tm_min);
    dt[3] = toBcd(t.tm_hour);
    dt[4] = toBcd(t.tm_mday);
    dt[5] = toBcd(t.tm_mon + 1);
    dt[6] = toBcd(t.tm_year + 1900);
    return 0;
}

}  // namespace Vexlor::Protocol
