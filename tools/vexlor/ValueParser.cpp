/*
 * Turns a value text into a closure that later writes the converted values into a register. The
 * text is first cut into tokens by the register's shape, then each token is converted to the
 * element type its format selects, and the resulting vector is bound to the three setters of that
 * type. Which of the three runs is decided by the target's shape when the closure is called. The
 * low-level readers raise plain standard exceptions, and the callers that hold the register
 * rethrow them as VexlorException with its name. cutNote shares the splitting and unescaping, so
 * it measures the same strings that parse would set.
 */
#include "ValueParser.h"

#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "DateText.h"

namespace VexlorCli {

using Vexlor::Register;

namespace {

// The three copy-in members of one type name.
template <typename T>
struct Setters {
    // Member pointers need the exact signature: a setter that takes its scalar by reference would
    // not fit this field.
    void (Register::*scalar)(T);
    void (Register::*array)(const T*, uint32_t);
    void (Register::*array2D)(const T*, uint32_t, uint32_t);
};

// Calls the setter that matches the target's shape. The lengths come from the target, not from the
// vector, so the target must have the shape of the register the values were prepared for.
// Two-dimensional values are passed as one block in row-major order, as split lays them out.
template <typename T>
void copyIn(Register& reg, const Setters<T>& set, const std::vector<T>& values) {
    if (reg.isScalar())
        (reg.*set.scalar)(values[0]);
    else if (reg.isSingleArray())
        (reg.*set.array)(values.data(), reg.getDimension1());
    else
        (reg.*set.array2D)(values.data(), reg.getDimension1(), reg.getDimension2());
}

// Only blanks and tabs are cut. Numbers and dates pass through here; the elements of string arrays
// do not, so their outer blanks are kept.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at `separator` where it is not escaped; the escapes stay in the parts.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    // Starting with one part means that an empty text gives one empty part and "a," gives "a" and
    // an empty one. Missing elements are thus counted, and the number readers refuse them later.
    std::vector<std::string> parts(1);
    for (size_t k = 0; k < text.size(); ++k) {
        // An escaped pair is copied whole, so its second character cannot separate. Keeping the
        // backslash lets split cut by ";" and then by "," on the same text: "a\;b;c" gives "a\;b"
        // and "c". A backslash at the very end has nothing to escape and is an ordinary character.
        if (text[k] == '\\' && k + 1 < text.size()) {
            parts.back() += text[k];
            parts.back() += text[++k];
        } else if (text[k] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[k];
        }
    }
    return parts;
}

[[noreturn]] void notOf(const std::string& token, const char* format) {
    throw std::invalid_argument("'" + token + "' does not read as " + format);
}

// Reads one integer in three steps: the sign and prefix are checked by hand, the C library
// converts at 64 bits, and the result is compared with the range of T. A malformed token and an
// out-of-range one both raise invalid_argument, with different texts.
template <typename T>
T integer(const std::string& token, const char* format) {
    const std::string text = trimmed(token);
    // The position after the sign, 0 or 1. Two signs as in "+-5" give 2, and a lone "-" gives
    // npos, so one comparison refuses both.
    size_t digits = text.find_first_not_of("+-");
    if (text.empty() || digits > 1) notOf(token, format);
    const bool negative = text[0] == '-';
    const bool hex = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
    if (hex) digits += 2;
    // strtoll and strtoull skip blanks and take a sign and a prefix themselves;
    // what follows the prefix must be digits of the base alone.
    if (digits >= text.size() ||
        text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", digits) !=
            std::string::npos)
        notOf(token, format);
    // The conversions set errno on failure but do not clear it on success, so an old ERANGE would
    // refuse a good value.
    errno = 0;
    char* end = nullptr;
    constexpr T low = std::numeric_limits<T>::min();
    constexpr T high = std::numeric_limits<T>::max();
    bool inRange = false;
    T value = 0;
    if constexpr (std::is_signed_v<T>) {
        const long long read = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
        // For 64-bit types the comparisons with low and high cannot fail, because strtoll clamps
        // an overflow to the limit; ERANGE alone reveals it. The base is given explicitly, so
        // "010" reads as ten and not as octal.
        inRange = errno != ERANGE && read >= low && read <= high;
        value = static_cast<T>(read);
    } else {
        const unsigned long long read = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
        // strtoull takes "-1" as the largest value: a sign is a range failure here.
        inRange = errno != ERANGE && read <= high && (!negative || read == 0);
        value = static_cast<T>(read);
    }
    // For uint8_t, "300" is converted to 300, exceeds 255 and is reported with "(0 to 255)". "-0"
    // passes for unsigned types, "-1" does not.
    if (!inRange)
        throw std::invalid_argument(text + " is out of range for " + format + " (" +
                                    std::to_string(static_cast<long long>(low)) + " to " +
                                    std::to_string(static_cast<unsigned long long>(high)) + ")");
    return value;
}

// Accepts whatever strtod does, including "inf" and "nan", provided it consumes the whole trimmed
// text; "1.5x" stops at the "x" and is refused.
double floating(const std::string& token, const char* format) {
    const std::string text = trimmed(token);
    if (text.empty()) notOf(token, format);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) notOf(token, format);
    // ERANGE is also set on underflow, so the infinity test limits the refusal to overflow:
    // "1e400" is refused, while "1e-400" yields a value at or near zero. A written "inf" does not
    // set errno and passes.
    if (errno == ERANGE && std::isinf(value))
        throw std::invalid_argument(text + " is out of range for " + format);
    return value;
}

// "1e39" is finite as a double but beyond FLT_MAX, and converting it to float would be undefined,
// so the range is tested before the cast. Infinities and NaN skip the test and convert as they
// are.
float float32(const std::string& token) {
    const double value = floating(token, "Float32");
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        throw std::invalid_argument(trimmed(token) + " is out of range for Float32");
    return static_cast<float>(value);
}

// Converts the tokens in order and stops at the first bad one. Only invalid_argument is
// translated, so parse functions must use it to report a token they cannot read; other exceptions
// pass through unchanged.
template <typename T, typename Parse>
std::vector<T> valuesOf(const Register& reg, const std::vector<std::string>& tokens, Parse parse) {
    std::vector<T> values;
    values.reserve(tokens.size());
    try {
        for (const std::string& token : tokens) values.push_back(parse(token));
    } catch (const std::invalid_argument& e) {
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
                                      reg.getName() + ": " + e.what());
    }
    return values;
}

// The closure owns its values, so it stays valid after the text and the parsed register's tokens
// are gone, and it can be run more than once. Copying a Setter copies the values too.
template <typename T>
ValueParser::Setter setterOf(std::vector<T> values, Setters<T> set) {
    return [values = std::move(values), set](Register& target) { copyIn(target, set, values); };
}

template <typename T, typename Parse>
ValueParser::Setter prepare(const Register& reg, const std::vector<std::string>& tokens,
                            Parse parse, Setters<T> set) {
    return setterOf(valuesOf<T>(reg, tokens, parse), set);
}

// Dates the controller's encoding cannot hold are refused here, as the setter would
// refuse them, before the tool connects.
ValueParser::Setter prepareDates(const Register& reg, const std::vector<std::string>& tokens) {
    std::vector<double> dates = valuesOf<double>(
        reg, tokens, [](const std::string& t) { return DateText::parse(trimmed(t)); });
    // Must precede the move below, which leaves the vector without its dates.
    reg.requireDates(dates.data(), dates.size());
    return setterOf(std::move(dates),
                    Setters<double>{&Register::setValDate, &Register::setValDateArray,
                                    &Register::setValDateArray2D});
}

// The parse lambda refers to the local format name. That is sound because prepare runs it to the
// end before returning, and the setter keeps the converted values only.
template <typename T>
ValueParser::Setter prepareInteger(const Register& reg, const std::vector<std::string>& tokens,
                                   Setters<T> set) {
    const std::string format = reg.getFormatAsString();
    return prepare<T>(
        reg, tokens, [&format](const std::string& t) { return integer<T>(t, format.c_str()); },
        set);
}

// The element texts as a set takes them: a scalar whole, array elements unescaped.
std::vector<std::string> textsOf(const Register& reg, const std::string& text,
                                 const std::vector<std::string>& tokens) {
    // For a scalar string tokensOf gives a single token, so the loop yields the text once, with
    // its backslashes untouched.
    std::vector<std::string> texts;
    for (const std::string& token : tokens)
        texts.push_back(reg.isScalar() ? text : ValueParser::unescape(token));
    return texts;
}

ValueParser::Setter prepareText(const Register& reg, const std::vector<std::string>& texts) {
    return prepare<std::string>(
        reg, texts, [](const std::string& t) { return t; },
        Setters<std::string>{&Register::setValString, &Register::setValStringArray,
                             &Register::setValStringArray2D});
}

// Gives one token for each element, or raises DATA_ARRAY_LENGTH_MISMATCH, so the later steps need
// not check counts again.
std::vector<std::string> tokensOf(const Register& reg, const std::string& text) {
    // A scalar string is taken whole, separators and all.
    if (reg.getFormat() == Vexlor::String && reg.isScalar()) return {text};
    try {
        return ValueParser::split(text, reg.getDimension1(), reg.getDimension2());
    } catch (const std::length_error& e) {
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::DATA_ARRAY_LENGTH_MISMATCH,
                                      reg.getName() + ": " + e.what());
    }
}

}  // namespace

// For 2 x 3, "1,2,3;4,5,6" gives two rows of three and returns the six elements in reading order.
// For 3 x 1, both "1,2,3" and "1;2;3" fit: the first through the single-row branch, the second as
// three rows of one.
std::vector<std::string> ValueParser::split(const std::string& text, uint32_t dim1, uint32_t dim2) {
    const std::string shape = std::to_string(dim1) + "x" + std::to_string(dim2);
    std::vector<std::string> rows = splitAt(text, ';');
    // A one-dimensional array may list its elements in one row.
    if (dim2 == 1 && rows.size() == 1) {
        std::vector<std::string> elements = splitAt(text, ',');
        if (elements.size() != dim1)
            throw std::length_error(std::to_string(elements.size()) + " values given, it holds " +
                                    std::to_string(dim1) + " (" + shape + ")");
        return elements;
    }
    if (rows.size() != dim1)
        throw std::length_error(std::to_string(rows.size()) + " rows given, it has " +
                                std::to_string(dim1) + " (" + shape + ")");
    std::vector<std::string> elements;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> row = splitAt(rows[i], ',');
        if (row.size() != dim2)
            throw std::length_error("row " + std::to_string(i + 1) + " has " +
                                    std::to_string(row.size()) + " values, the register " +
                                    std::to_string(dim2) + " (" + shape + ")");
        elements.insert(elements.end(), row.begin(), row.end());
    }
    return elements;
}

// Only the longest string is reported, measured in bytes. With a limit of 8 and texts of 5 and 12,
// the note names 12 and 8. A wrong element count raises here just as it does in parse.
std::string ValueParser::cutNote(const Register& reg, const std::string& text) {
    if (reg.getFormat() != Vexlor::String) return "";
    const uint64_t limit = reg.getStringLimit();
    size_t longest = 0;
    for (const std::string& t : textsOf(reg, text, tokensOf(reg, text)))
        longest = std::max(longest, t.size());
    if (longest <= limit) return "";
    return reg.getName() + ": a text of " + std::to_string(longest) +
           " characters is cut to its first " + std::to_string(limit) + " (string-len)";
}

// A backslash is dropped and the character after it kept, whatever it is: "a\,b" becomes "a,b" and
// a doubled backslash becomes one. A lone backslash at the end stays.
std::string ValueParser::unescape(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size()) ++k;
        out += text[k];
    }
    return out;
}

// Each case pairs an element type with the setters of the same format; the type fixes the accepted
// range. String leaves the switch and is handled after it.
ValueParser::Setter ValueParser::parse(const Register& reg, const std::string& text) {
    using namespace Vexlor;
    const std::vector<std::string> tokens = tokensOf(reg, text);
    switch (reg.getFormat()) {
        case uInt8:
            return prepareInteger<uint8_t>(reg, tokens,
                                           {&Register::setValUInt8, &Register::setValUInt8Array,
                                            &Register::setValUInt8Array2D});
        case Int8:
            return prepareInteger<int8_t>(
                reg, tokens,
                {&Register::setValInt8, &Register::setValInt8Array, &Register::setValInt8Array2D});
        case uInt16:
            return prepareInteger<uint16_t>(reg, tokens,
                                            {&Register::setValUInt16, &Register::setValUInt16Array,
                                             &Register::setValUInt16Array2D});
        case Int16:
            return prepareInteger<int16_t>(reg, tokens,
                                           {&Register::setValInt16, &Register::setValInt16Array,
                                            &Register::setValInt16Array2D});
        case uInt32:
            return prepareInteger<uint32_t>(reg, tokens,
                                            {&Register::setValUInt32, &Register::setValUInt32Array,
                                             &Register::setValUInt32Array2D});
        case Int32:
            return prepareInteger<int32_t>(reg, tokens,
                                           {&Register::setValInt32, &Register::setValInt32Array,
                                            &Register::setValInt32Array2D});
        case uInt64:
            return prepareInteger<uint64_t>(reg, tokens,
                                            {&Register::setValUInt64, &Register::setValUInt64Array,
                                             &Register::setValUInt64Array2D});
        case Int64:
            return prepareInteger<int64_t>(reg, tokens,
                                           {&Register::setValInt64, &Register::setValInt64Array,
                                            &Register::setValInt64Array2D});
        case Float32:
            return prepare<float>(reg, tokens, float32,
                                  {&Register::setValFloat32, &Register::setValFloat32Array,
                                   &Register::setValFloat32Array2D});
        case Float64:
            return prepare<double>(reg, tokens,
                                   [](const std::string& t) { return floating(t, "Float64"); },
                                   {&Register::setValFloat64, &Register::setValFloat64Array,
                                    &Register::setValFloat64Array2D});
        case Date:
            return prepareDates(reg, tokens);
        case String:
            break;
    }
    return prepareText(reg, textsOf(reg, text, tokens));
}

}  // namespace VexlorCli
