#include <vexlor/protocol/core/ie_time.h>

#include <cstring>
#include <ctime>
#include <limits>

namespace Vexlor::Protocol {

namespace {

// The calendar fields of a controller date, as its digits give them.
struct Fields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

bool isBcd(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }

// Nibble arithmetic, so that a digit above 9 cannot index anything.
int fromBcd(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

uint8_t toBcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

int centuryYear(uint8_t byte) {
    const int yy = fromBcd(byte);
    return yy >= 90 ? 1900 + yy : 2000 + yy;
}

int daysIn(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isCalendarDate(const Fields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysIn(f.month, f.year) &&
           f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

double localSeconds(const Fields& f) {
    std::tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    t.tm_isdst = -1;  // the system decides whether summer time applies
    return static_cast<double>(std::mktime(&t));
}

bool allBcd(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (!isBcd(bytes[i])) return false;
    return true;
}

bool brokenDown(int64_t epoch, std::tm& out) {
    // Checked before the cast, which could change the value where time_t is narrower than 64 bits.
    if (epoch < std::numeric_limits<time_t>::min() || epoch > std::numeric_limits<time_t>::max())
        return false;
    const time_t t = static_cast<time_t>(epoch);
    return localtime_r(&t, &out) != nullptr;
}

// The local time of a date the encodings hold, 0 and the empty date aside.
bool encodableTime(int64_t epoch, std::tm& out) {
    if (!brokenDown(epoch, out)) return false;
    const int year = out.tm_year + 1900;
    return year >= IE_FIRST_DATE_YEAR && year <= IE_LAST_DATE_YEAR;
}

}  // namespace

bool IeDateEncodable(int64_t epoch) {
    std::tm t{};
    return epoch == 0 || encodableTime(epoch, t);
}

double IeRfcGetTime(const uint8_t dt[8]) {
    // The weekday, the low nibble of byte 7, is not read.
    if (!allBcd(dt, 7) || (dt[7] >> 4) > 9) return 0;
    const Fields f{centuryYear(dt[0]), fromBcd(dt[1]), fromBcd(dt[2]),
                   fromBcd(dt[3]),     fromBcd(dt[4]), fromBcd(dt[5])};
    if (!isCalendarDate(f)) return 0;
    return localSeconds(f) + fromBcd(dt[6]) / 100.0 + (dt[7] >> 4) / 1000.0;
}

int IeRfcSetTime(uint8_t dt[8], int64_t epoch) {
    std::memset(dt, 0, 8);
    if (epoch == 0) return 0;
    std::tm t{};
    if (!encodableTime(epoch, t)) return -1;
    dt[0] = toBcd((t.tm_year + 1900) % 100);
    dt[1] = toBcd(t.tm_mon + 1);
    dt[2] = toBcd(t.tm_mday);
    dt[3] = toBcd(t.tm_hour);
    dt[4] = toBcd(t.tm_min);
    dt[5] = toBcd(t.tm_sec);
    return 0;
}

double IeMdbGetTime(const uint8_t dt[8]) {
    if (!allBcd(dt, 7)) return 0;
    const Fields f{centuryYear(dt[6]), fromBcd(dt[5]), fromBcd(dt[4]),
                   fromBcd(dt[3]),     fromBcd(dt[2]), fromBcd(dt[1])};
    if (!isCalendarDate(f)) return 0;
    return localSeconds(f) + fromBcd(dt[0]) / 100.0;
}

int IeMdbSetTime(uint8_t dt[8], int64_t epoch) {
    std::memset(dt, 0, 8);
    if (epoch == 0) return 0;
    std::tm t{};
    if (!encodableTime(epoch, t)) return -1;
    dt[1] = toBcd(t.tm_sec);
    dt[2] = toBcd(t.tm_min);
    dt[3] = toBcd(t.tm_hour);
    dt[4] = toBcd(t.tm_mday);
    dt[5] = toBcd(t.tm_mon + 1);
    dt[6] = toBcd((t.tm_year + 1900) % 100);
    dt[7] = 0x20;
    return 0;
}

}  // namespace Vexlor::Protocol
