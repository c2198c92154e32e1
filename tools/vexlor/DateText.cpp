/*
 * Turns ISO 8601 text into seconds since the Unix epoch, and such seconds back into local-time
 * text. Parsing is one scan from left to right: the helpers share a position that moves past what
 * they accept, and collect the calendar fields, the fraction and the zone in a Parsed. Only then
 * does the text become a time, through mktime for local time or timegm for a stated zone. Text
 * that does not fit ends in refuse, which throws. Formatting splits the fraction off first and
 * appends it behind the whole seconds.
 */
#include "DateText.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace VexlorCli {

namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool readDigits(const std::string& text, size_t& pos, size_t digits, int& value) {
    // On failure `pos` stays where it was, but `value` may already hold some of the digits.
    if (pos + digits > text.size()) return false;
    value = 0;
    for (size_t k = 0; k < digits; ++k) {
        const char c = text[pos + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return true;
}

bool expect(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked; parseFields tests it before
// calling.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

struct Parsed {
    std::tm fields{};
    double fraction = 0.0;
    bool local = true;
    long offsetSeconds = 0;  // east of UTC
};

[[noreturn]] void refuse(const std::string& text, const std::string& why) {
    throw std::invalid_argument("'" + text + "' is not an ISO 8601 date (" + why + ")");
}

void parseTime(const std::string& text, size_t& pos, Parsed& parsed) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, minute))
        refuse(text, "time is HH:MM[:SS[.fraction]]");
    if (expect(text, pos, ':')) {
        if (!readDigits(text, pos, 2, second)) refuse(text, "seconds are two digits");
        if (expect(text, pos, '.') || expect(text, pos, ',')) {
            double scale = 0.1;
            const size_t first = pos;
            for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
                // ".25" adds 2 * 0.1, then 5 * 0.01. The digits may be of any number.
                parsed.fraction += (text[pos] - '0') * scale;
                scale /= 10;
            }
            if (pos == first) refuse(text, "a fraction needs digits");
        }
    }
    // 24:00 and a leap second written as :60 are refused too.
    if (hour > 23 || minute > 59 || second > 59) refuse(text, "time out of range");
    parsed.fields.tm_hour = hour;
    parsed.fields.tm_min = minute;
    parsed.fields.tm_sec = second;
}

// Runs after a bare date as well, so "2016-05-02Z" is midnight UTC.
void parseZone(const std::string& text, size_t& pos, Parsed& parsed) {
    if (pos == text.size()) return;
    parsed.local = false;
    if (expect(text, pos, 'Z')) return;
    const char sign = text[pos];
    if (sign != '+' && sign != '-') refuse(text, "unexpected text after the time");
    ++pos;
    int hours = 0;
    int minutes = 0;
    if (!readDigits(text, pos, 2, hours)) refuse(text, "offset is +HH:MM");
    // The colon may be missing: "+0100" reads like "+01:00".
    expect(text, pos, ':');
    if (!readDigits(text, pos, 2, minutes) || hours > 23 || minutes > 59)
        refuse(text, "offset is +HH:MM");
    // "-01:30" gives -(3600 + 1800) = -5400.
    parsed.offsetSeconds = (hours * 3600L + minutes * 60L) * (sign == '-' ? -1 : 1);
}

Parsed parseFields(const std::string& text) {
    Parsed parsed;
    size_t pos = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, day))
        refuse(text, "date is YYYY-MM-DD");
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        refuse(text, "no such day");
    // struct tm counts years from 1900 and months from 0.
    parsed.fields.tm_year = year - 1900;
    parsed.fields.tm_mon = month - 1;
    parsed.fields.tm_mday = day;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        ++pos;
        parseTime(text, pos, parsed);
    }
    parseZone(text, pos, parsed);
    if (pos != text.size()) refuse(text, "unexpected text at the end");
    return parsed;
}

std::string formatSeconds(time_t seconds) {
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::to_string(seconds) + "s";
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace

double DateText::parse(const std::string& text) {
    Parsed parsed = parseFields(text);
    time_t seconds = 0;
    if (parsed.local) {
        // mktime rewrites its argument, so the fields as asked are kept for the comparison below.
        std::tm asked = parsed.fields;
        // -1 lets mktime find out whether daylight saving time applies on that date.
        parsed.fields.tm_isdst = -1;
        seconds = mktime(&parsed.fields);
        // mktime moves a time that the local clock skips (a DST gap) elsewhere.
        if (seconds == static_cast<time_t>(-1) || parsed.fields.tm_hour != asked.tm_hour ||
            parsed.fields.tm_min != asked.tm_min || parsed.fields.tm_mday != asked.tm_mday)
            refuse(text, "no such local time");
    } else {
        // An offset east of UTC is ahead of it, hence the subtraction: 10:00+01:00 is 09:00 UTC.
        seconds = timegm(&parsed.fields) - parsed.offsetSeconds;
    }
    return static_cast<double>(seconds) + parsed.fraction;
}

std::string DateText::formatDate(double epochSeconds) {
    // Values that are not finite or too large for the cast to time_t are shown as plain numbers.
    if (!std::isfinite(epochSeconds) ||
        std::fabs(epochSeconds) > static_cast<double>(std::numeric_limits<int64_t>::max() / 2))
        return std::to_string(epochSeconds);
    // floor keeps the fraction positive before 1970 too: -0.25 becomes -1 and 750 ms.
    double whole = std::floor(epochSeconds);
    long millis = std::lround((epochSeconds - whole) * 1000.0);
    // Rounding can fill the second: 1.9996 gives 1 and 1000 ms, which must become 2 and 0 ms.
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    std::string text = formatSeconds(static_cast<time_t>(whole));
    if (millis == 0) return text;
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03ld", millis);
    return text + fraction;
}

std::string DateText::formatTimeStamp(const timeval& ts) {
    char fraction[16];
    // Padding to six digits keeps the value right: 250 microseconds are ".000250".
    std::snprintf(fraction, sizeof(fraction), ".%06ld", static_cast<long>(ts.tv_usec));
    return formatSeconds(ts.tv_sec) + fraction;
}

}  // namespace VexlorCli
