#ifndef VEXLOR_INTERFACE_UTILITY_STRINGUTILITIES_H
#define VEXLOR_INTERFACE_UTILITY_STRINGUTILITIES_H

#include <vexlor/interface/utility/Export.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace Vexlor {

/// Text conversions shared by the parameter-file readers and the log.
///
/// Threads: no state; every call is safe from any thread.
class VEXLOR_API StringUtilities {
public:
    static const std::string c_emptyString;
    static const std::string c_emptyStringArray[1];
    static const uint32_t c_emptyStringArraySize;

    static void tokenize(const std::string& str, std::vector<std::string>& tokens,
                         const std::string& delimiters);
    static void trimWhiteSpace(std::string& str);
    static void toLower(std::string& str);

    static std::string toString(uint32_t data);
    static std::string toString(int32_t data);
    static std::string toString(unsigned long data);
    static std::string toString(long data);
    static std::string toString(long long data);
    static std::string toString(double data);
    /// The shortest text of the number: 1, 0.25, 1e+06.
    static std::string toShortText(double data);
    static std::string toString(const void* data);
    /// Seconds with one decimal and the unit, as failure reasons give them: "2.0 s".
    static std::string toSecondsText(double seconds);

    /// Plain decimal digits, blanks around them allowed: false for anything else (a
    /// sign, a prefix, trailing text) and for a value beyond 64 bits.
    static bool readDecimal(const std::string& str, uint64_t& value) noexcept;

    /// Reads a decimal number the way a stream extracts it: leading blanks skipped,
    /// trailing text ignored. A text without a number, or out of range, raises.
    template <typename T>
    static void fromString(T& value, const std::string& str) {
        std::istringstream in(str);
        in >> std::dec >> value;
        if (in.fail() || in.bad())
            throw VexlorException(VEXLOR_HERE,
                                  "Failed to convert the string: '" + str + "' to numeric type");
    }
};

}  // namespace Vexlor

#endif
