#ifndef VEXLOR_TOOLS_VEXLOR_VALUEPARSER_H
#define VEXLOR_TOOLS_VEXLOR_VALUEPARSER_H

#include <functional>
#include <string>
#include <vector>

namespace Vexlor {
class Register;
}

namespace VexlorCli {

// Reads a value text for a register's format and shape, and gives what sets it
// through the typed interface. Arrays list their elements with ",", rows of a
// two-dimensional register are separated by ";" (a register of N x 1 also takes
// N rows of one); integers are decimal or 0x hexadecimal; dates are ISO 8601
// local time; a scalar string is taken as given, the elements of a string array
// may escape "\", "," and ";" with "\".
//
// Everything is checked before the setter exists: a text that is not of the
// format or out of its range raises PARAM_FORMAT_TYPE_MISMATCH, a wrong count of
// elements or rows DATA_ARRAY_LENGTH_MISMATCH; each names the register. A text
// longer than string-len is set whole and cut by the send, as the library does.
class ValueParser {
public:
    using Setter = std::function<void(Vexlor::Register&)>;

    static Setter parse(const Vexlor::Register& reg, const std::string& text);
    // What a send will cut of the text's strings, in one line; empty when nothing.
    static std::string cutNote(const Vexlor::Register& reg, const std::string& text);

    // The element texts of a value for a register of dim1 x dim2, in row-major
    // order; raises std::length_error telling what does not fit.
    static std::vector<std::string> split(const std::string& text, uint32_t dim1, uint32_t dim2);
    // Removes the escapes of a string array's element.
    static std::string unescape(const std::string& text);
};

}  // namespace VexlorCli

#endif
