/*
 * Fixes the exact behaviour of the StringUtilities helpers: splitting text, removing blanks,
 * lowering case, and turning numbers into text and back. Tokenizing and number reading are driven
 * by tables of cases. The number cases pass through checkFromString, which is instantiated for the
 * target type and checks either the value or the exception. The PrintTo functions let googletest
 * show a case by its text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vexlor/interface/utility/StringUtilities.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Vexlor;
using testing::ElementsAreArray;

namespace {

struct TokenCase {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << "(" << c.text << ")_by_(" << c.delimiters << ")";
}

class StringTokenizeTest : public testing::TestWithParam<TokenCase> {};

// The vector starts with one entry, so a tokenize() that cleared or overwrote its output would
// fail here.
TEST_P(StringTokenizeTest, AppendsPiecesAfterExistingEntries) {
    const TokenCase& c = GetParam();
    std::vector<std::string> tokens{"kept"};
    StringUtilities::tokenize(c.text, tokens, c.delimiters);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_THAT(tokens, ElementsAreArray(expected));
}

// A delimiter closes a piece, so "a," gives one piece and ",," two empty ones, while text after
// the last delimiter forms one more. Each character of the delimiter string splits by itself: "a
// b," with ", " gives a and b.
INSTANTIATE_TEST_SUITE_P(Texts, StringTokenizeTest,
                         testing::Values(TokenCase{"a,b", ",", {"a", "b"}},
                                         TokenCase{"a,,b", ",", {"a", "", "b"}},
                                         TokenCase{",a", ",", {"", "a"}},
                                         TokenCase{"a,", ",", {"a"}}, TokenCase{",", ",", {""}},
                                         TokenCase{"", ",", {""}}, TokenCase{",,", ",", {"", ""}},
                                         TokenCase{"abc", ",", {"abc"}},
                                         TokenCase{"a;b,c", ",;", {"a", "b", "c"}},
                                         TokenCase{"a b,", ", ", {"a", "b"}}));

// Only the space character goes, wherever it stands; tab and line feed stay.
TEST(StringUtilitiesTest, TrimWhiteSpaceRemovesEveryBlankOnly) {
    std::string text = " Acq Data ";
    StringUtilities::trimWhiteSpace(text);
    EXPECT_EQ(text, "AcqData");
    text = "a\tb\n c";
    StringUtilities::trimWhiteSpace(text);
    EXPECT_EQ(text, "a\tb\nc");
}

TEST(StringUtilitiesTest, ToLowerChangesOnlyAsciiLetters) {
    std::string text = "MASTER None-9Z \xC4\xD6";
    StringUtilities::toLower(text);
    EXPECT_EQ(text, "master none-9z \xC4\xD6");
}

TEST(StringUtilitiesTest, ToStringFormsPerType) {
    EXPECT_EQ(StringUtilities::toString(uint32_t{7}), "7");
    EXPECT_EQ(StringUtilities::toString(std::numeric_limits<uint32_t>::max()), "4294967295");
    EXPECT_EQ(StringUtilities::toString(int32_t{-5}), "-5");
    // Needs a 64-bit unsigned long, since the expected text is 2^64 - 1.
    EXPECT_EQ(StringUtilities::toString(std::numeric_limits<unsigned long>::max()),
              "18446744073709551615");
    EXPECT_EQ(StringUtilities::toString(std::numeric_limits<long>::min()), "-9223372036854775808");
    EXPECT_EQ(StringUtilities::toString(-5LL), "-5");
    EXPECT_EQ(StringUtilities::toString(3.5), "3.500000");
    // No length limit: every integer digit of a large double.
    EXPECT_EQ(StringUtilities::toString(1e30), "1000000000000000019884624838656.000000");
    EXPECT_EQ(StringUtilities::toString(reinterpret_cast<const void*>(0x1a2bULL)), "0x1a2b");
}

// value counts only when converts is true; it is 64 bits wide to serve both target types.
struct NumberCase {
    const char* text;
    bool converts;
    uint64_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << "(" << c.text << ")"; }

const char* const convertError = "Failed to convert the string: '";

// A convertible text must not throw and must give the value. Otherwise the message must quote the
// text unchanged, as in: Failed to convert the string: 'abc' to numeric type.
template <typename T>
void checkFromString(const NumberCase& c) {
    T value{};
    if (c.converts) {
        EXPECT_NO_THROW(StringUtilities::fromString(value, c.text));
        EXPECT_EQ(value, static_cast<T>(c.value));
        return;
    }
    try {
        StringUtilities::fromString(value, c.text);
        FAIL() << "converted '" << c.text << "' to " << value;
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        EXPECT_EQ(std::string(ex.getMessage()),
                  convertError + std::string(c.text) + "' to numeric type");
    }
}

class StringFromUint32Test : public testing::TestWithParam<NumberCase> {};

TEST_P(StringFromUint32Test, ReadsLikeStreamExtraction) { checkFromString<uint32_t>(GetParam()); }

// Reading skips leading white space and stops at the first character that is no digit: "42abc"
// gives 42, and "0x10" gives 0 from the digit before the x. 4294967296 is one more than uint32_t
// holds and must raise.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringFromUint32Test,
    testing::Values(NumberCase{"42", true, 42}, NumberCase{"  42", true, 42},
                    NumberCase{"\t42\n", true, 42}, NumberCase{"42abc", true, 42},
                    NumberCase{"4294967295", true, 4294967295u}, NumberCase{"4294967296", false, 0},
                    NumberCase{"abc", false, 0}, NumberCase{"", false, 0},
                    NumberCase{"   ", false, 0}, NumberCase{"0x10", true, 0}));  // decimal only

class StringFromUint64Test : public testing::TestWithParam<NumberCase> {};

TEST_P(StringFromUint64Test, ReadsLikeStreamExtraction) { checkFromString<uint64_t>(GetParam()); }

// The same limit at 64 bits: 2^64 - 1 converts and 2^64 raises, while 4294967296, refused for
// uint32_t, now fits.
INSTANTIATE_TEST_SUITE_P(Texts, StringFromUint64Test,
                         testing::Values(NumberCase{"18446744073709551615", true,
                                                    18446744073709551615u},
                                         NumberCase{"18446744073709551616", false, 0},
                                         NumberCase{"4294967296", true, 4294967296u}));

}  // namespace
