#ifndef VEXLOR_TOOLS_VEXLOR_DATETEXT_H
#define VEXLOR_TOOLS_VEXLOR_DATETEXT_H

#include <sys/time.h>

#include <string>

namespace VexlorCli {

// Dates and time stamps as ISO 8601 text in local time, e.g. 2016-05-02T10:20:30.250.
class DateText {
public:
    // YYYY-MM-DD, optionally followed by "T" (or a blank) and HH:MM, HH:MM:SS or
    // HH:MM:SS.fraction; local time unless it ends in "Z" or an offset (+01:00).
    // Returns seconds since the Unix epoch; raises std::invalid_argument telling what
    // is wrong.
    static double parse(const std::string& text);
    // A date value: whole seconds, and milliseconds when it has a fraction.
    static std::string formatDate(double epochSeconds);
    // A transfer time stamp, to the microsecond.
    static std::string formatTimeStamp(const timeval& ts);
};

}  // namespace VexlorCli

#endif
