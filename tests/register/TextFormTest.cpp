// Text forms of values, time stamps, whole registers and raw buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "RegisterTestSupport.h"

namespace register_test {
namespace {

// Each test lays out a zeroed image of the block as an S7 controller would send it, imports
// registers from it through the peer, and compares the resulting strings exactly, down to trailing
// spaces. The import is what fills the received value, so the image has to be complete before it
// runs. Values to send come from the setters instead and appear only in the output forms. Requests
// for a direction the register lacks must raise READ.
constexpr Vexlor::ErrorCode READ = Vexlor::DATA_READ_ACCESS_TYPE_MISMATCH;
constexpr Vexlor::ErrorCode DIM = Vexlor::PARAM_ARRAY_DIMENSION_MISMATCH;

// The bytes of `value` most significant first, as an S7 block holds them.
template <typename T>
void putBigEndian(Bytes& image, uint64_t at, T value) {
    // Copying the bytes works for float and double as well as integers. The reversal assumes a
    // little-endian host: 0x0102 lies in memory as 02 01 and is written as 01 02. The caller must
    // keep at + sizeof(T) within the image.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t k = 0; k < sizeof(T); ++k) image[at + k] = bytes[sizeof(T) - 1 - k];
}

class TextFormTest : public FamilyTest {
protected:
    void SetUp() override {
        FamilyTest::SetUp();
        dev_ = device(S7);
        image_.assign(BLOCK_BYTES, 0);
    }
    // Passes the start of the whole block, not the register's own offset. A numeric import
    // reorders the bytes in image_ itself, so importing a nonzero multi-byte register twice
    // without refilling its bytes would give a swapped value.
    Register& imported(const std::string& name, const timeval& ts = {}) {
        Register& r = *dev_->getRegister(name);
        RegisterTestPeer::importFrom(r, image_.data(), ts);
        return r;
    }

    ScopedTimeZone zone_{"Europe/Zurich"};
    Vexlor::Device* dev_ = nullptr;
    Bytes image_;
};

TEST_F(TextFormTest, WritesEachFormatInItsOwnForm) {
    // The same byte 65 goes to both 8-bit registers to show that u8 prints a number and i8 a
    // character.
    image_[0] = 65;
    image_[8] = 65;
    putBigEndian<int16_t>(image_, 24, -5);
    putBigEndian<uint32_t>(image_, 32, 4294967295u);
    putBigEndian<int32_t>(image_, 40, std::numeric_limits<int32_t>::min());
    putBigEndian<float>(image_, 48, 2.5f);
    putBigEndian<uint64_t>(image_, 56, std::numeric_limits<uint64_t>::max());
    putBigEndian<int64_t>(image_, 64, std::numeric_limits<int64_t>::min());
    putBigEndian<double>(image_, 72, 0.0000001);
    // Each byte holds two decimal digits, so 0x16 0x05 0x02 is 2016-5-2. The text drops leading
    // zeros and the fraction, and ends with a space.
    const uint8_t date[8] = {0x16, 0x05, 0x02, 0x10, 0x20, 0x30, 0x70, 0x00};
    std::memcpy(&image_[80], date, 8);
    putBigEndian<float>(image_, 280, 0.1f);
    putBigEndian<float>(image_, 284, 123.4567f);
    const uint8_t early[8] = {0x16, 0x01, 0x02, 0x09, 0x05, 0x07, 0x00, 0x00};
    std::memcpy(&image_[352 + 16], early, 8);
    // A string starts with its capacity and its current length: room for 10, 3 in use.
    const uint8_t text[5] = {10, 3, 'A', 'B', 'C'};
    std::memcpy(&image_[88], text, 5);

    const struct {
        const char* reg;
        uint64_t i;
        const char* expected;
    } cases[] = {
        {"u8", 0, "65"},
        {"i8", 0, "A"},
        {"i16", 0, "-5"},
        {"u32", 0, "4294967295"},
        {"i32", 0, "-2147483648"},
        {"f32", 0, "2.5"},
        {"u64", 0, "18446744073709551615"},
        {"i64", 0, "-9223372036854775808"},
        {"f64", 0, "1e-07"},
        {"dt", 0, "2016-5-2-10:20:30 "},
        {"f32a", 0, "0.1"},
        {"f32a", 1, "123.457"},
        {"dta", 2, "2016-1-2-9:5:7 "},
        {"str", 0, "ABC"},
    };
    // Each register once: a numeric import leaves its bytes in host order.
    for (Register* r : dev_->getRegisterCollection("rw"))
        RegisterTestPeer::importFrom(*r, image_.data());
    for (const auto& c : cases) {
        EXPECT_EQ(dev_->getRegister(c.reg)->getInputValAsString(c.i), c.expected)
            << c.reg << "[" << c.i << "]";
    }
}

TEST_F(TextFormTest, ChecksAccessBeforeIndices) {
    putBigEndian<uint16_t>(image_, 104, 11);
    putBigEndian<uint16_t>(image_, 108, 33);
    Register& a = imported("u16a");
    EXPECT_EQ(a.getInputValAsString(), "11");
    EXPECT_EQ(a.getInputValAsString(2, 0), "33");
    EXPECT_EQ(raisedCode([&] { a.getInputValAsString(3); }), DIM);
    EXPECT_EQ(raisedCode([&] { a.getInputValAsString(2, 1); }), DIM);
    // The indices 9, 9 are out of range too, so READ rather than DIM proves which check runs
    // first.
    EXPECT_EQ(raisedCode([&] { dev_->getRegister("rou16")->getOutputValAsString(9, 9); }), READ);
    EXPECT_EQ(raisedCode([&] { dev_->getRegister("wou16")->getInputValAsString(); }), READ);
}

TEST_F(TextFormTest, TimeStampHasTwentySignificantDigits) {
    EXPECT_EQ(imported("u16", stamp(12, 250000)).getTimeStampAsString(), "12.25s");
    // The digits past 0.1 are those of the nearest double, which twenty significant digits make
    // visible.
    EXPECT_EQ(imported("u16", stamp(0, 100000)).getTimeStampAsString(), "0.10000000000000000555s");
    EXPECT_EQ(imported("u16", stamp(1462177230, 500000)).getTimeStampAsString(), "1462177230.5s");
}

TEST_F(TextFormTest, ByteStringCutsLongBuffersInTheMiddle) {
    for (uint8_t k = 0; k < 21; ++k) image_[184 + k] = k;
    for (uint8_t k = 0; k < 21; ++k) image_[208 + k] = k;
    EXPECT_EQ(RegisterTestPeer::inputBytes(imported("b20"), 10),
              "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ");
    // The limit of 10 applies to each end: 20 bytes still print whole, while 21 lose only the
    // middle one, byte 10.
    EXPECT_EQ(RegisterTestPeer::inputBytes(imported("b21"), 10),
              "0 1 2 3 4 5 6 7 8 9 .... 11 12 13 14 15 16 17 18 19 20 ");
    const uint8_t texts[18] = {4, 1, 'a', 0, 0, 0, 4, 2, 'b', 'b', 0, 0, 4, 0};
    std::memcpy(&image_[408], texts, sizeof texts);
    // Strings print their characters without the two header bytes, each followed by a space, so
    // the empty third one adds just a space.
    EXPECT_EQ(RegisterTestPeer::inputBytes(imported("stra"), 10), "a bb  ");
}

TEST_F(TextFormTest, PrintValWritesOneLine) {
    putBigEndian<uint16_t>(image_, 144, 7);
    putBigEndian<uint16_t>(image_, 146, 9);
    Register& speed = imported("speed");
    const uint16_t toSend[2] = {1, 2};
    speed.setValUInt16Array2D(toSend, 1, 2);

    ::testing::internal::CaptureStdout();
    speed.printVal();
    dev_->getRegister("wou16")->printVal();
    dev_->getRegister("rostr")->printVal();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "speed uInt16[1][2] NoSynchro, input: 7 9 , output: 1 2 \n"
              "wou16 uInt16[1][1] Slave, output: 0 \n"
              "rostr String[1][1] NoSynchro, string-length: 4, input:  \n");
}

TEST_F(TextFormTest, DumpsShowTheBufferBytes) {
    image_[184] = 0;
    image_[185] = 26;
    image_[186] = 255;
    // Hex bytes are not padded to two digits: 26 gives 1a but 0 gives a single 0.
    EXPECT_EQ(imported("b20").dumpInputVal(false).substr(0, 9), "0 1a ff 0");

    image_[184] = 'A';
    image_[185] = 'B';
    image_[186] = 0;
    Register& b = imported("b20");
    uint8_t bytes[20] = {'A', 'B'};
    b.setValUInt8Array(bytes, 20);
    EXPECT_EQ(b.dumpInputVal(true), "AB");
    // The output dump keeps the 18 zero bytes as characters, hence the string built by length; a
    // literal would end at the first zero.
    EXPECT_EQ(b.dumpOutputVal(true), std::string("AB") + std::string(18, '\0'));

    const uint8_t texts[18] = {4, 2, 'A', 'B', 0, 0, 4, 1, 'C'};
    std::memcpy(&image_[408], texts, sizeof texts);
    Register& s = imported("stra");
    EXPECT_EQ(s.dumpInputVal(false), "41 42 43 ");
    EXPECT_EQ(s.dumpInputVal(true), "ABC");

    EXPECT_EQ(raisedCode([&] { dev_->getRegister("wou16")->dumpInputVal(false); }), READ);
    EXPECT_EQ(raisedCode([&] { dev_->getRegister("rou16")->dumpOutputVal(true); }), READ);
}

}  // namespace
}  // namespace register_test
