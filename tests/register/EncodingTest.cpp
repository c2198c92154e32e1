// Controller encodings through byte images of a block: the worked examples of every
// family in both directions, element strides, string layouts, dates, the word swaps,
// round trips of every format, the area a register may touch, the transfer records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "RegisterTestSupport.h"

namespace register_test {
namespace {

using ::testing::HasSubstr;
using vexlor_test::endsWith;

constexpr uint8_t SENTINEL = 0xEE;

// The families that share one byte order for 16 and 32 bit integers. Float32 on BC9020 and the 64
// bit formats depart from it and have their own rows in the examples.
const std::vector<const Family*> LITTLE_ENDIAN_FAMILIES{&UNITY, &DIGI, &BC9020, &BC9020_LOWER,
                                                        &CX9020};

// One worked example, run for each listed family. The two images are separate because the
// directions need not mirror each other: a date leaves without its fraction but may arrive with
// one, and a string import may carry bytes after the text.
struct Example {
    const char* what;
    std::vector<const Family*> families;
    const char* reg;
    std::function<void(Register&)> set;
    Bytes exported;  // at the register's address; SENTINEL marks bytes left alone
    Bytes imported;
    std::function<void(const Register&)> expectReceived;
};

// Copies the host's own representation, least significant byte first on a little-endian host: 1000
// is 0x3E8 and becomes E8 03 00 00.
Bytes littleEndianSeconds(uint32_t seconds) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &seconds, 4);
    return bytes;
}

std::vector<Example> examples() {
    const double date = utcSeconds(2016, 5, 2, 8, 20, 30);  // 10:20:30 in Zurich
    const auto setDate = [date](Register& r) { r.setValDate(date + 0.25); };
    const auto sameDate = [date](double fraction) {
        return [date, fraction](const Register& r) {
            EXPECT_NEAR(r.getValDate(), date + fraction, 1e-6);
        };
    };
    const Bytes beckhoffDate = littleEndianSeconds(static_cast<uint32_t>(date));
    const std::vector<const Family*> beckhoff{&BC9020, &BC9020_LOWER, &CX9020};
    const std::vector<const Family*> modbusDate{&UNITY, &DIGI};
    const Bytes unchanged(7, SENTINEL);
    Bytes s7String{0x0A, 0x03, 'A', 'B', 'C'};
    s7String.insert(s7String.end(), unchanged.begin(), unchanged.end());
    Bytes unityString{'A', 'B', 'C'};
    unityString.resize(12, 0);

    return {
        {"uInt8",
         {&S7, &UNITY, &BC9020},
         "u8",
         [](Register& r) { r.setValUInt8(0xA5); },
         {0xA5},
         {0xA5},
         [](const Register& r) { EXPECT_EQ(r.getValUInt8(), 0xA5); }},
        {"Int8",
         {&S7, &UNITY, &BC9020},
         "i8",
         [](Register& r) { r.setValInt8(-2); },
         {0xFE},
         {0xFE},
         [](const Register& r) { EXPECT_EQ(r.getValInt8(), -2); }},
        {"uInt16",
         {&S7},
         "u16",
         [](Register& r) { r.setValUInt16(0x1234); },
         {0x12, 0x34},
         {0x12, 0x34},
         [](const Register& r) { EXPECT_EQ(r.getValUInt16(), 0x1234); }},
        {"uInt16",
         LITTLE_ENDIAN_FAMILIES,
         "u16",
         [](Register& r) { r.setValUInt16(0x1234); },
         {0x34, 0x12},
         {0x34, 0x12},
         [](const Register& r) { EXPECT_EQ(r.getValUInt16(), 0x1234); }},
        {"Int16",
         {&S7},
         "i16",
         [](Register& r) { r.setValInt16(-2); },
         {0xFF, 0xFE},
         {0xFF, 0xFE},
         [](const Register& r) { EXPECT_EQ(r.getValInt16(), -2); }},
        {"Int16",
         LITTLE_ENDIAN_FAMILIES,
         "i16",
         [](Register& r) { r.setValInt16(-2); },
         {0xFE, 0xFF},
         {0xFE, 0xFF},
         [](const Register& r) { EXPECT_EQ(r.getValInt16(), -2); }},
        {"uInt32",
         {&S7},
         "u32",
         [](Register& r) { r.setValUInt32(0x12345678); },
         {0x12, 0x34, 0x56, 0x78},
         {0x12, 0x34, 0x56, 0x78},
         [](const Register& r) { EXPECT_EQ(r.getValUInt32(), 0x12345678u); }},
        // The BC9020 half-word order is for Float32 only.
        {"uInt32",
         LITTLE_ENDIAN_FAMILIES,
         "u32",
         [](Register& r) { r.setValUInt32(0x12345678); },
         {0x78, 0x56, 0x34, 0x12},
         {0x78, 0x56, 0x34, 0x12},
         [](const Register& r) { EXPECT_EQ(r.getValUInt32(), 0x12345678u); }},
        {"Int32",
         {&S7},
         "i32",
         [](Register& r) { r.setValInt32(-2); },
         {0xFF, 0xFF, 0xFF, 0xFE},
         {0xFF, 0xFF, 0xFF, 0xFE},
         [](const Register& r) { EXPECT_EQ(r.getValInt32(), -2); }},
        {"Int32",
         LITTLE_ENDIAN_FAMILIES,
         "i32",
         [](Register& r) { r.setValInt32(-2); },
         {0xFE, 0xFF, 0xFF, 0xFF},
         {0xFE, 0xFF, 0xFF, 0xFF},
         [](const Register& r) { EXPECT_EQ(r.getValInt32(), -2); }},
        {"Float32",
         {&S7},
         "f32",
         [](Register& r) { r.setValFloat32(1.0f); },
         {0x3F, 0x80, 0x00, 0x00},
         {0x3F, 0x80, 0x00, 0x00},
         [](const Register& r) { EXPECT_EQ(r.getValFloat32(), 1.0f); }},
        {"Float32",
         {&UNITY, &DIGI, &BC9020_LOWER, &CX9020},
         "f32",
         [](Register& r) { r.setValFloat32(1.0f); },
         {0x00, 0x00, 0x80, 0x3F},
         {0x00, 0x00, 0x80, 0x3F},
         [](const Register& r) { EXPECT_EQ(r.getValFloat(), 1.0f); }},
        {"Float32 on BC9020",
         {&BC9020},
         "f32",
         [](Register& r) { r.setValFloat32(1.0f); },
         {0x80, 0x3F, 0x00, 0x00},
         {0x80, 0x3F, 0x00, 0x00},
         [](const Register& r) { EXPECT_EQ(r.getValFloat32(), 1.0f); }},
        {"uInt64",
         {&S7, &UNITY, &DIGI, &BC9020, &CX9020},
         "u64",
         [](Register& r) { r.setValUInt64(0x0102030405060708ull); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         [](const Register& r) { EXPECT_EQ(r.getValUInt64(), 0x0102030405060708ull); }},
        {"Int64",
         {&S7, &UNITY, &BC9020},
         "i64",
         [](Register& r) { r.setValInt64(-2); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         [](const Register& r) { EXPECT_EQ(r.getValInt64(), -2); }},
        {"Float64",
         {&S7, &UNITY, &BC9020},
         "f64",
         [](Register& r) { r.setValFloat64(1.0); },
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         [](const Register& r) { EXPECT_EQ(r.getValFloat64(), 1.0); }},
        // Dates: the fraction comes in, never goes out.
        {"Date",
         {&S7},
         "dt",
         setDate,
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x00, 0x00},
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x25, 0x00},
         sameDate(0.25)},
        {"Date with milliseconds and a weekday",
         {&S7},
         "dt",
         setDate,
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x00, 0x00},
         {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x12, 0x34},
         sameDate(0.123)},
        {"Date",
         modbusDate,
         "dt",
         setDate,
         {0x00, 0x30, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20},
         {0x25, 0x30, 0x20, 0x10, 0x02, 0x05, 0x16, 0x20},
         sameDate(0.25)},
        {"Date", beckhoff, "dt", setDate, beckhoffDate, beckhoffDate, sameDate(0)},
        {"String",
         {&S7},
         "str",
         [](Register& r) { r.setValString("ABC"); },
         s7String,
         {0x0A, 0x03, 'A', 'B', 'C', 'D'},
         [](const Register& r) { EXPECT_EQ(r.getValString(), "ABC"); }},
        {"String",
         LITTLE_ENDIAN_FAMILIES,
         "str",
         [](Register& r) { r.setValString("ABC"); },
         unityString,
         {'A', 'B', 'C', 0, 'D'},
         [](const Register& r) { EXPECT_EQ(r.getValString(), "ABC"); }},
    };
}

class EncodingTest : public FamilyTest {
protected:
    // The S7 and Modbus date images hold local time, so 8:20:30 UTC reads 10:20:30 only under this
    // zone with its summer time.
    ScopedTimeZone zone_{"Europe/Zurich"};
};

// Export and import are checked apart, each against bytes written by hand. A round trip alone
// would accept an encoding that is wrong in the same way in both directions.
TEST_F(EncodingTest, WorkedExamplesInBothDirections) {
    for (const Example& ex : examples()) {
        for (const Family* family : ex.families) {
            SCOPED_TRACE(std::string(ex.what) + " on " + family->name);
            Register& r = reg(*family, ex.reg);
            const uint64_t at = RegisterTestPeer::address(r);

            // The sentinel fill lets the expected bytes say which positions the export must leave
            // alone, such as the unused characters of an S7 string.
            Bytes image(BLOCK_BYTES, SENTINEL);
            ex.set(r);
            RegisterTestPeer::exportTo(r, image.data());
            // The slice is as long as the expected bytes, so whatever lies after them is not
            // looked at here; the test of the register areas covers the bytes before.
            EXPECT_EQ(slice(image, at, ex.exported.size()), ex.exported);

            // Starts from zeros so that no exported byte is left to be read back; an import that
            // reads past the example's bytes finds zeros.
            image.assign(BLOCK_BYTES, 0);
            std::copy(ex.imported.begin(), ex.imported.end(), image.begin() + at);
            RegisterTestPeer::importFrom(r, image.data());
            ex.expectReceived(r);
        }
    }
}

// An import reads the block without converting it: the buffer keeps the controller's
// bytes for a later import of the same copy, whichever path imported it.
TEST_F(EncodingTest, ImportLeavesTheControllerBytesInTheBlock) {
    for (const Family& family : allFamilies()) {
        SCOPED_TRACE(family);
        Vexlor::Device* dev = device(family);
        Bytes image(BLOCK_BYTES);
        for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k * 37 + 11);
        const Bytes before = image;
        for (Register* r : dev->getRegisterCollection("rw")) {
            SCOPED_TRACE(r->getName());
            RegisterTestPeer::importFrom(*r, image.data());
            EXPECT_EQ(image, before);
        }
    }
}

// uInt8 and Int8 rows lie dimension2 x e apart (e = mem-size / dims / size), the
// elements of a row side by side; gaps are neither read nor written.
TEST_F(EncodingTest, ByteElementsFollowTheElementStride) {
    for (const Family& family : allFamilies()) {
        SCOPED_TRACE(family.name);
        Vexlor::Device* dev = device(family);
        Bytes image(BLOCK_BYTES, SENTINEL);
        // Four elements in 8 bytes give e = 8 / 4 / 1 / 1 = 2. With dimension2 = 1 a row is a
        // single byte and the next begins two bytes later.
        const uint8_t column[4] = {1, 2, 3, 4};
        dev->getRegister("u8a")->setValUInt8Array(column, 4);
        RegisterTestPeer::exportTo(*dev->getRegister("u8a"), image.data());
        EXPECT_EQ(slice(image, 152, 8),
                  (Bytes{1, SENTINEL, 2, SENTINEL, 3, SENTINEL, 4, SENTINEL}));

        // Two rows of three in 12 bytes give e = 12 / 2 / 3 / 1 = 2, so rows lie 3 x 2 = 6 bytes
        // apart. The values fill offsets 0 to 2 and 6 to 8, and the gaps stay sentinels.
        const uint8_t matrix[6] = {10, 11, 12, 13, 14, 15};
        dev->getRegister("u8m")->setValUInt8Array2D(matrix, 2, 3);
        RegisterTestPeer::exportTo(*dev->getRegister("u8m"), image.data());
        EXPECT_EQ(slice(image, 160, 12), (Bytes{10, 11, 12, SENTINEL, SENTINEL, SENTINEL, 13, 14,
                                                15, SENTINEL, SENTINEL, SENTINEL}));

        // Byte k of the area now holds 100 + k, so a received value tells directly the offset it
        // was read from.
        for (uint8_t k = 0; k < 12; ++k) image[160 + k] = static_cast<uint8_t>(100 + k);
        Register& m = *dev->getRegister("u8m");
        RegisterTestPeer::importFrom(m, image.data());
        uint8_t back[6] = {};
        m.getValUInt8Array2D(back, 2, 3);
        EXPECT_EQ(back[3], 106);  // element (1, 0) at offset 6
        EXPECT_EQ(back[5], 108);  // element (1, 2) at offset 8
    }
}

TEST_F(EncodingTest, BeckhoffDatesTakeFourBytesEach) {
    Register& r = reg(CX9020, "dta");
    // 32 unsigned bits of seconds: one more is refused before anything is set.
    const double beyond[3] = {1000, 2000, 4294967296.0};
    EXPECT_EQ(raisedCode([&] { r.setValDateArray(beyond, 3); }),
              Vexlor::PARAM_FORMAT_TYPE_MISMATCH);
    EXPECT_FALSE(r.isInitialized());
    const double dates[3] = {1000.9, 2000, 4294967295.0};
    r.setValDateArray(dates, 3);
    Bytes image(BLOCK_BYTES, SENTINEL);
    RegisterTestPeer::exportTo(r, image.data());
    Bytes expected;
    for (uint32_t seconds : {1000u, 2000u, 4294967295u}) {
        const Bytes four = littleEndianSeconds(seconds);
        expected.insert(expected.end(), four.begin(), four.end());
    }
    expected.insert(expected.end(), 12, SENTINEL);
    EXPECT_EQ(slice(image, 352, 24), expected);

    RegisterTestPeer::importFrom(r, image.data());
    double back[3] = {};
    r.getValDateArray(back, 3);
    EXPECT_EQ(back[2], 4294967295.0);
}

// The area holds the bytes placed from the register's address on. It may be longer than the
// element, so that letters of a neighbour lie ready to be read by mistake.
struct StringCase {
    const char* what;
    const Family* family;
    const char* reg;
    Bytes area;
    const char* expected;
};

// Imports stay inside the element: a current length beyond the room or beyond
// string-len is clipped, a Unity text without a zero ends with its area.
TEST_F(EncodingTest, StringImportsStayInsideTheirElement) {
    const StringCase cases[] = {
        {"S7 current length 0", &S7, "str", {10, 0, 'A', 'B'}, ""},
        {"S7 current length above string-len",
         &S7,
         "str",
         {10, 200, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'},
         "abcdefghij"},
        {"S7 current length above the room",
         &S7,
         "strwide",
         {10, 28, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         "abcdefghij"},
        {"S7 tight element", &S7, "strtight", {2, 10, 'a', 'b', 'c', 'd'}, "ab"},
        {"Unity without zero, string-len",
         &UNITY,
         "str",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
         "abcdefghij"},
        {"Unity without zero, string-len below the area",
         &UNITY,
         "strwide",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
         "abcdefghij"},
        {"Digi stops at zero", &DIGI, "strtight", {'a', 0, 'c', 'd', 'e'}, "a"},
        {"TwinCAT Unity layout", &BC9020, "strtight", {'a', 'b', 'c', 'd', 'e'}, "ab"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        Register& r = reg(*c.family, c.reg);
        Bytes image(BLOCK_BYTES, 'z');
        std::copy(c.area.begin(), c.area.end(), image.begin() + RegisterTestPeer::address(r));
        RegisterTestPeer::importFrom(r, image.data());
        EXPECT_EQ(r.getValString(), c.expected);
    }
}

// A text as long as the register holds fills its element; the S7 current length tells
// how much of it is text.
TEST_F(EncodingTest, StringExportsFillTheirElement) {
    const struct {
        const char* what;
        const Family* family;
        const char* reg;
        const char* text;
        Bytes area;  // the element and the byte after it
    } cases[] = {
        {"S7 up to string-len",
         &S7,
         "str",
         "abcdefghij",
         {10, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', SENTINEL}},
        {"S7 up to string-len and the room",
         &S7,
         "strwide",
         "abcdefghij",
         {10, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', SENTINEL}},
        {"S7 tight element", &S7, "strtight", "ab", {2, 2, 'a', 'b', SENTINEL}},
        {"Unity fills the area without zero",
         &UNITY,
         "str",
         "abcdefghij",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 0, SENTINEL}},
        {"Unity clears the rest", &DIGI, "strtight", "a", {'a', 0, 0, 0, SENTINEL}},
        {"Unity up to string-len",
         &CX9020,
         "strwide",
         "abcdefghij",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 0, SENTINEL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Register& r = reg(*c.family, c.reg);
        r.setValString(c.text);
        Bytes image(BLOCK_BYTES, SENTINEL);
        RegisterTestPeer::exportTo(r, image.data());
        EXPECT_EQ(slice(image, RegisterTestPeer::address(r), c.area.size()), c.area);
    }
}

// A set keeps a longer text whole; the export cuts it to string-len, and the values to
// send still hold the whole text.
TEST_F(EncodingTest, LongerTextsAreCutByTheExport) {
    const struct {
        const Family* family;
        const char* reg;
        Bytes area;  // the element and the byte after it
    } cases[] = {
        {&S7, "strtight", {2, 2, 'a', 'b', SENTINEL}},
        {&UNITY, "strtight", {'a', 'b', 0, 0, SENTINEL}},
        {&CX9020, "strwide", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 0, SENTINEL}},
    };
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        Register& r = reg(*c.family, c.reg);
        r.setValString(text);
        EXPECT_EQ(r.getOutputValAsString(), text);
        Bytes image(BLOCK_BYTES, SENTINEL);
        RegisterTestPeer::exportTo(r, image.data());
        EXPECT_EQ(slice(image, RegisterTestPeer::address(r), c.area.size()), c.area);
    }
}

TEST_F(EncodingTest, StringElementsLieOneStrideApart) {
    // strsz: size 2, mem-size 24, two elements: e = 24 / 2 / 1 / 2 = 6.
    Register& r = reg(UNITY, "strsz");
    const std::string texts[2] = {"ab", "cd"};
    r.setValStringArray(texts, 2);
    Bytes image(BLOCK_BYTES, SENTINEL);
    RegisterTestPeer::exportTo(r, image.data());
    // Each text is cleared up to its stride: two letters and four zeros, twice. The thirteenth
    // byte lies behind the 2 x 6 bytes of the register and keeps its sentinel.
    EXPECT_EQ(slice(image, 472, 13), (Bytes{'a', 'b', 0, 0, 0, 0, 'c', 'd', 0, 0, 0, 0, SENTINEL}));
}

// The maximum-length byte holds string-len exactly: a length it cannot hold is
// refused when the register is built.
TEST_F(EncodingTest, S7StringLengthFitsItsLengthByte) {
    Vexlor::Device* dev = device(S7);
    auto stringNode = [](const char* length) {
        return registerNode({{"name", "long"},
                             {"format", "string"},
                             {"array-dim1", "1"},
                             {"array-dim2", "1"},
                             {"size", "1"},
                             {"mem-size", "302"},
                             {"address", "0"},
                             {"synchro", "none"},
                             {"string-len", length}});
    };
    auto r = buildRegister(dev, stringNode("254"));
    RegisterTestPeer::setAccessType(*r, Vexlor::InOut);
    // The longest text fills the length byte; a longer one is cut to it.
    r->setValString(std::string(255, 'x'));
    Bytes image(302, 0);
    RegisterTestPeer::exportTo(*r, image.data());
    EXPECT_EQ(image[0], 254);
    EXPECT_EQ(image[1], 254);
    EXPECT_EQ(image[255], 'x');
    EXPECT_EQ(image[256], 0);
    for (const char* length : {"0", "255", "300", "65536", "4294967296", "-1"}) {
        SCOPED_TRACE(length);
        EXPECT_THROW(buildRegister(dev, stringNode(length)), Vexlor::VexlorException);
    }
}

// Word swaps, reachable from derived encodings.
class S7Probe : public Vexlor::S7Register {
public:
    using PLCRegister::_swapd;
    using PLCRegister::_swapf;
    using PLCRegister::_swapl;
    using PLCRegister::_swaps;
    using S7Register::S7Register;
};

// Exposes _swapl from TwinCATRegister and not from the base, since that is the replacement under
// test. _swapf and _swapd come from the base and show whether they reach it.
class TwinCATProbe : public Vexlor::TwinCATRegister {
public:
    using PLCRegister::_swapd;
    using PLCRegister::_swapf;
    using TwinCATRegister::_swapl;
    using TwinCATRegister::TwinCATRegister;
};

uint32_t bitsOf(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The 64 bit counterpart, chosen by the argument's type; a float passed to it would first be
// widened and give other bits.
uint64_t bitsOf(double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// One element whose memory equals its size. The format is a parameter because the TwinCAT swap
// depends on it, not just on the family.
std::shared_ptr<Vexlor::ElementXML> scalarNode(const char* format, const char* size) {
    return registerNode({{"name", "probe"},
                         {"format", format},
                         {"array-dim1", "1"},
                         {"array-dim2", "1"},
                         {"size", size},
                         {"mem-size", size},
                         {"address", "0"},
                         {"synchro", "none"}});
}

// Here 1.0f is 3F800000 and becomes 0000803F; 1.0 is 3FF0000000000000 and becomes
// 000000000000F03F.
TEST_F(EncodingTest, BaseSwapsReverseTheBytes) {
    S7Probe probe(device(S7), scalarNode("float32", "4"));
    EXPECT_EQ(probe._swaps(0x1234), 0x3412);
    EXPECT_EQ(probe._swapl(0x12345678u), 0x78563412u);
    EXPECT_EQ(bitsOf(probe._swapf(1.0f)), 0x0000803Fu);
    EXPECT_EQ(bitsOf(probe._swapd(1.0)), 0x000000000000F03Full);
}

// The BC9020 replacement keeps the halves in place; _swapf and _swapd go through it.
TEST_F(EncodingTest, BC9020SwapsInsideEachHalfForFloat32Only) {
    TwinCATProbe floatProbe(device(BC9020), scalarNode("float32", "4"));
    // The bytes change places inside each half while the halves stay: 1234 5678 becomes 3412 7856.
    EXPECT_EQ(floatProbe._swapl(0x12345678u), 0x34127856u);
    EXPECT_EQ(bitsOf(floatProbe._swapf(1.0f)), 0x803F0000u);
    // The double shows both steps. Its words 3FF00000 and 00000000 trade places, and each passes
    // through _swapl, which turns 3FF00000 into F03F0000.
    EXPECT_EQ(bitsOf(floatProbe._swapd(1.0)), 0x00000000F03F0000ull);

    // The same family with another format, and then the same format with the other family, both
    // fall back to the full reversal, so the special order needs both conditions.
    TwinCATProbe wordProbe(device(BC9020), scalarNode("uint32", "4"));
    EXPECT_EQ(wordProbe._swapl(0x12345678u), 0x78563412u);
    TwinCATProbe lowerCase(device(BC9020_LOWER), scalarNode("float32", "4"));
    EXPECT_EQ(lowerCase._swapl(0x12345678u), 0x78563412u);
}

// ---- round trips -----------------------------------------------------------------

template <typename T>
struct Members {
    // Pointers to one format's accessors, so that a single template can serve all numeric formats
    // and dates. Reading needs three of them because scalars, single arrays and matrices are read
    // through different members.
    T (Register::*get)() const;
    void (Register::*getArray)(T*, uint32_t) const;
    void (Register::*getArray2D)(T*, uint32_t, uint32_t) const;
    // Setting needs just this one: a scalar or a single array is passed as a matrix with its own
    // dimensions, 1 x 1 or n x 1.
    void (Register::*setArray2D)(const T*, uint32_t, uint32_t);
};

// Pastes the accessor names together, so Char gives getValChar, getValCharArray, getValCharArray2D
// and setValCharArray2D. The casts name the exact signature, which picks one member where a name
// is overloaded; the type given must therefore be the accessor's own element type.
#define MEMBERS_OF(X, T)                                                                      \
    Members<T> {                                                                              \
        &Register::getVal##X,                                                                 \
            static_cast<void (Register::*)(T*, uint32_t) const>(&Register::getVal##X##Array), \
            static_cast<void (Register::*)(T*, uint32_t, uint32_t) const>(                    \
                &Register::getVal##X##Array2D),                                               \
            static_cast<void (Register::*)(const T*, uint32_t, uint32_t)>(                    \
                &Register::setVal##X##Array2D)                                                \
    }

template <typename T>
std::vector<T> receivedValues(const Register& r, const Members<T>& m) {
    // Widened before the product, so the multiplication is not done in 32 bits. The vector is
    // sized for the whole register before the getters write into its storage.
    std::vector<T> values(static_cast<size_t>(r.getDimension1()) * r.getDimension2());
    if (r.isScalar())
        values[0] = (r.*m.get)();
    else if (r.isSingleArray())
        (r.*m.getArray)(values.data(), r.getDimension1());
    else
        (r.*m.getArray2D)(values.data(), r.getDimension1(), r.getDimension2());
    return values;
}

// Exports `sent`, imports the same bytes back and compares with `expected`.
template <typename T>
void roundTrip(Register& r, const Members<T>& m, const std::vector<T>& sent,
               const std::vector<T>& expected) {
    (r.*m.setArray2D)(sent.data(), r.getDimension1(), r.getDimension2());
    // The sentinel fill stands for whatever the gaps between elements hold; it must not find its
    // way into the values read back.
    Bytes image(BLOCK_BYTES, SENTINEL);
    RegisterTestPeer::exportTo(r, image.data());
    // Works on the very image just exported. The bytes are converted in place, so they cannot be
    // compared with the exported form afterwards.
    RegisterTestPeer::importFrom(r, image.data());
    EXPECT_EQ(receivedValues(r, m), expected);
}

// Expects the numbers back exactly, which holds for floating point too because the conversions
// only move bytes.
template <typename T>
void roundTripNumbers(Register& r, const Members<T>& m) {
    std::vector<T> values;
    const size_t n = static_cast<size_t>(r.getDimension1()) * r.getDimension2();
    for (size_t k = 0; k < n; ++k) {
        // Floating values are -1249.9, -2499.9 and so on, rounded to the type before they are
        // sent. Integers take the low bytes of a multiple of a constant whose eight bytes all
        // differ: the first uInt16 is 0x8788 and the first uInt8 0x88, the second uInt8 0x10. The
        // top bit of the first value is set in each width, which exercises the sign.
        if constexpr (std::is_floating_point_v<T>)
            values.push_back(static_cast<T>(-1.25e3 * (k + 1) + 0.1));
        else
            values.push_back(static_cast<T>(0x8182838485868788ull * (k + 1)));
    }
    roundTrip(r, m, values, values);
}

// Dates lose their fraction; strings are cut to what their element holds.
void roundTripRegister(Register& r, bool s7) {
    const size_t n = static_cast<size_t>(r.getDimension1()) * r.getDimension2();
    switch (r.getFormat()) {
        case Vexlor::uInt8:
            return roundTripNumbers(r, MEMBERS_OF(UInt8, uint8_t));
        case Vexlor::Int8:
            // Goes through the Char accessors, as Int16 below goes through Short, while the worked
            // examples use the names with a width. Both sets of accessors are thus covered.
            return roundTripNumbers(r, MEMBERS_OF(Char, char));
        case Vexlor::uInt16:
            return roundTripNumbers(r, MEMBERS_OF(UInt16, uint16_t));
        case Vexlor::Int16:
            return roundTripNumbers(r, MEMBERS_OF(Short, int16_t));
        case Vexlor::uInt32:
            return roundTripNumbers(r, MEMBERS_OF(UInt32, uint32_t));
        case Vexlor::Int32:
            return roundTripNumbers(r, MEMBERS_OF(Int32, int32_t));
        case Vexlor::Float32:
            return roundTripNumbers(r, MEMBERS_OF(Float32, float));
        case Vexlor::uInt64:
            return roundTripNumbers(r, MEMBERS_OF(UInt64, uint64_t));
        case Vexlor::Int64:
            return roundTripNumbers(r, MEMBERS_OF(Int64, int64_t));
        case Vexlor::Float64:
            return roundTripNumbers(r, MEMBERS_OF(Float64, double));
        case Vexlor::Date: {
            std::vector<double> sent;
            std::vector<double> expected;
            for (size_t k = 0; k < n; ++k) {
                // Forty days apart, across the changes of summer time.
                const double whole = utcSeconds(2016, 1, 3, 23, 59, 58) + 40.0 * 86400 * k;
                // The steps reach 23 March for k = 2 and 2 May for k = 3, either side of the
                // change on 27 March 2016. The first instant, 23:59:58 UTC, is already the next
                // day in Zurich, so a mix-up of UTC and local time would move the date.
                sent.push_back(whole + 0.75);
                expected.push_back(whole);
            }
            return roundTrip(r, MEMBERS_OF(Date, double), sent, expected);
        }
        case Vexlor::String: {
            const uint64_t e = RegisterTestPeer::stride(r);
            // The room is what one element can hold: for an S7 strtight min(10, 4 - 2) = 2, and
            // for a Unity one min(10, 4) = 4.
            const uint64_t room = std::min<uint64_t>(r.getLength(), s7 ? e - 2 : e);
            // Lengths grow as 3, 8, 13, ... with a letter of their own, so an element read from
            // the wrong place differs in length or text. They are capped at the room because a
            // longer text would be refused by the set.
            std::vector<std::string> sent;
            for (size_t k = 0; k < n; ++k)
                sent.emplace_back(std::min<uint64_t>(3 + 5 * k, room), static_cast<char>('a' + k));
            r.setValStringArray2D(sent.data(), r.getDimension1(), r.getDimension2());
            Bytes image(BLOCK_BYTES, SENTINEL);
            RegisterTestPeer::exportTo(r, image.data());
            RegisterTestPeer::importFrom(r, image.data());
            // The flat index is turned back into row and column, row by row: with three columns k
            // = 4 is element (1, 1).
            for (size_t k = 0; k < n; ++k)
                EXPECT_EQ(r.getInputValAsString(k / r.getDimension2(), k % r.getDimension2()),
                          sent[k].substr(0, room));
            return;
        }
    }
}

TEST_F(EncodingTest, EveryFormatComesBackFromItsBytes) {
    for (const Family& family : allFamilies()) {
        Vexlor::Device* dev = device(family);
        for (Register* r : dev->getRegisterCollection("rw")) {
            SCOPED_TRACE(std::string(family.name) + " " + r->getName());
            // The brand decides the string layout, so a family of the same brand is treated like
            // S7. One side is made a std::string so that the texts are compared and not their
            // addresses.
            roundTripRegister(*r, std::string(family.brand) == S7.brand);
        }
    }
}

// An image that ends with the register's area is enough for its import and export (the
// sanitizer sees any byte beyond), and the bytes before the area are never touched.
TEST_F(EncodingTest, ImportsAndExportsStayInsideTheRegisterArea) {
    for (const Family& family : allFamilies()) {
        Vexlor::Device* dev = device(family);
        // The blocks differ in access, hence the checks further down: a register is imported or
        // exported only in the directions it has.
        for (const char* block : {"rw", "ro", "wo"}) {
            for (Register* r : dev->getRegisterCollection(block)) {
                SCOPED_TRACE(std::string(family.name) + " " + r->getName());
                const uint64_t at = RegisterTestPeer::address(*r);
                // Filled with 0xFF, an S7 string announces 255 characters, far more than its
                // element holds, so the import must clip by the element and not trust the bytes.
                Bytes image(at + RegisterTestPeer::memSize(*r), 0xFF);
                if (r->hasInputAccess()) RegisterTestPeer::importFrom(*r, image.data());
                if (r->hasOutputAccess()) RegisterTestPeer::exportTo(*r, image.data());
                // One check covers both directions, because an import writes to the image as well
                // when it converts numbers in place.
                EXPECT_EQ(slice(image, 0, at), Bytes(at, 0xFF));
            }
        }
    }
}

TEST_F(EncodingTest, CopyValueTakesTheReceivedValuesAsTheValuesToSend) {
    Vexlor::Device* dev = device(UNITY);
    Bytes image(BLOCK_BYTES, 0);
    // The letters a to g repeat every seven bytes, which is out of step with four byte elements,
    // so neighbouring numbers differ. No zero occurs, so texts run to the limit of their element.
    for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>('a' + k % 7);
    for (const char* name : {"u32m", "strm", "dtm"}) {
        SCOPED_TRACE(name);
        Register& r = *dev->getRegister(name);
        RegisterTestPeer::importFrom(r, image.data());
        // The values to send are still whatever they were before the import; this call is what
        // brings them in line with the received ones.
        RegisterTestPeer::copyValue(r);
        for (uint32_t i = 0; i < r.getDimension1(); ++i)
            for (uint32_t j = 0; j < r.getDimension2(); ++j)
                EXPECT_EQ(r.getOutputValAsString(i, j), r.getInputValAsString(i, j));
        // Copying does not count as giving the register a value: it remains uninitialized although
        // it now has something to send.
        EXPECT_FALSE(r.isInitialized());
    }
}

TEST_F(EncodingTest, TransfersWriteTheirRecordsAsDataDetails) {
    Vexlor::Device* dev = device(S7);
    Register& r = *dev->getRegister("u16");
    Bytes image(BLOCK_BYTES, 0);
    // The high byte at 16 stays zero, so u16 receives 7. Bytes 88 to 92 are an S7 string with
    // maximum length 10, current length 3 and the text ABC.
    image[17] = 7;
    image[88] = 10;
    image[89] = 3;
    image[90] = 'A';
    image[91] = 'B';
    image[92] = 'C';

    // A transfer record needs its direction's topic together with DATA. The topics are shared
    // state, so they are set before each capture begins.
    Vexlor::Log::topics_ = Vexlor::RECV | Vexlor::DATA;
    ::testing::internal::CaptureStderr();
    RegisterTestPeer::importFrom(r, image.data(), stamp(12, 250000));
    RegisterTestPeer::importFrom(*dev->getRegister("str"), image.data());
    std::string err = ::testing::internal::GetCapturedStderr();
    // A numeric value is listed as its bytes in host order after the conversion: 7 arrives as 00
    // 07 and is shown as 7 0. The stamp of 12 s and 250000 us is printed as 12.25s.
    EXPECT_THAT(err, HasSubstr("plc-s7-1/dev1/u16, len: 1, dim1: 1, dim2: 1, ts: 12.25s, "
                               "value: 7 0 "));
    // A string is shown as text. Its len is string-len, 10, and not the three characters received;
    // without a stamp argument the record says 0s.
    EXPECT_THAT(err, HasSubstr("plc-s7-1/dev1/str, len: 10, dim1: 1, dim2: 1, ts: 0s, "
                               "value: ABC "));

    // Two different bytes make the order visible in the record: 0x0109 is listed as 9 1, while the
    // S7 controller receives 01 09.
    r.setValUInt16(0x0109);
    Vexlor::Log::topics_ = Vexlor::SEND | Vexlor::DATA;
    ::testing::internal::CaptureStderr();
    RegisterTestPeer::exportTo(r, image.data());
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("plc-s7-1/dev1/u16, len: 1, dim1: 1, dim2: 1, value: 9 1 "));
    // A sent record has no time stamp, in contrast to the received ones above.
    EXPECT_THAT(err, ::testing::Not(HasSubstr("ts:")));

    // Without its detail topic a record is not even composed.
    Vexlor::Log::topics_ = Vexlor::DATA;
    ::testing::internal::CaptureStderr();
    // Both directions run in one capture, so the name must be absent from either kind of record.
    RegisterTestPeer::importFrom(r, image.data());
    RegisterTestPeer::exportTo(r, image.data());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::Not(HasSubstr("dev1/u16")));
}

}  // namespace
}  // namespace register_test
