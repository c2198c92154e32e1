/*
 * Splits, cleans and parses text, and turns numbers into text through one shared formatting
 * helper. The functions keep no state between calls; tokenize, trimWhiteSpace, toLower and
 * readDecimal give their results through a reference argument.
 */
#include <vexlor/interface/utility/StringUtilities.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace Vexlor {

const std::string StringUtilities::c_emptyString;
const std::string StringUtilities::c_emptyStringArray[1] = {std::string()};
const uint32_t StringUtilities::c_emptyStringArraySize = 1;

namespace {

template <typename T>
std::string format(const char* conversion, T data) {
    // The first pass only measures. 42 with "%d" gives 2, the buffer gets 3 characters for the
    // closing null, and the resize drops that again. The conversion must match T, as snprintf
    // cannot check it.
    const int length = std::snprintf(nullptr, 0, conversion, data);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), conversion, data);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

// Adds to tokens without clearing it. Each character of delimiters separates on its own, and
// neighbouring ones give an empty piece: "A,,B" gives "A", "" and "B".
void StringUtilities::tokenize(const std::string& str, std::vector<std::string>& tokens,
                               const std::string& delimiters) {
    std::string::size_type pos = str.find_first_of(delimiters);
    if (pos == std::string::npos) {
        tokens.push_back(str);
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        tokens.push_back(str.substr(start, pos - start));
        if (pos == str.size() - 1) return;  // a trailing delimiter adds no empty piece
        start = pos + 1;
        pos = str.find_first_of(delimiters, start);
        if (pos == std::string::npos) {
            tokens.push_back(str.substr(start));
            return;
        }
    }
}

void StringUtilities::trimWhiteSpace(std::string& str) {
    // Removes every space, inner ones too, so "a b" becomes "ab"; tabs and line ends stay.
    str.erase(std::remove(str.begin(), str.end(), ' '), str.end());
}

void StringUtilities::toLower(std::string& str) {
    // The unsigned cast matters: tolower is undefined for negative char values other than EOF.
    for (char& c : str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Accepts digits with blanks around them, but no sign. On failure value is left untouched, since
// the sum is built in result.
bool StringUtilities::readDecimal(const std::string& str, uint64_t& value) noexcept {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t begin = 0;
    size_t end = str.size();
    while (begin < end && isBlank(str[begin])) ++begin;
    while (end > begin && isBlank(str[end - 1])) --end;
    if (begin == end) return false;
    uint64_t result = 0;
    for (size_t i = begin; i < end; ++i) {
        if (str[i] < '0' || str[i] > '9') return false;
        // 18446744073709551615 still fits; one more overflows at the last addition and is refused.
        if (__builtin_mul_overflow(result, 10u, &result) ||
            __builtin_add_overflow(result, static_cast<uint64_t>(str[i] - '0'), &result))
            return false;
    }
    value = result;
    return true;
}

std::string StringUtilities::toString(uint32_t data) { return format("%u", data); }
std::string StringUtilities::toString(int32_t data) { return format("%d", data); }
std::string StringUtilities::toString(unsigned long data) { return format("%lu", data); }
std::string StringUtilities::toString(long data) { return format("%ld", data); }
std::string StringUtilities::toString(long long data) { return format("%lld", data); }
std::string StringUtilities::toString(double data) { return format("%f", data); }
// Up to six significant digits without trailing zeros: 1.5 gives "1.5", where toString gives
// "1.500000".
std::string StringUtilities::toShortText(double data) { return format("%g", data); }
std::string StringUtilities::toString(const void* data) { return format("%p", data); }
std::string StringUtilities::toSecondsText(double seconds) { return format("%.1f s", seconds); }

}  // namespace Vexlor
