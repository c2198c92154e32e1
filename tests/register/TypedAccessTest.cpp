// Typed access: the checks of every form in their order (direction, format, shape,
// dimension), the conversion copies, the string members, the values they move.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>

#include "RegisterTestSupport.h"

namespace register_test {
namespace {

using Vexlor::ErrorCode;
using vexlor_test::endsWith;

// Zero stands for "no exception" in the table. ChecksEachFormInOrder branches on it and expects no
// throw, so it is not compared with a raised code.
constexpr ErrorCode OK = static_cast<ErrorCode>(0);
// Expected when a get or a reference is tried on a write-only register such as wou16. It wins over
// a wrong format and over wrong dimensions, because the direction is tested first.
constexpr ErrorCode READ = Vexlor::DATA_READ_ACCESS_TYPE_MISMATCH;
constexpr ErrorCode WRITE = Vexlor::DATA_WRITE_ACCESS_TYPE_MISMATCH;
// Covers two refusals: an element format other than the register's, and for numeric registers a
// form that does not fit the shape, such as a scalar get on the N x 1 register u16a.
constexpr ErrorCode FORMAT = Vexlor::PARAM_FORMAT_TYPE_MISMATCH;
// For numeric registers this means the form fits but the counts do not, as with 4 elements asked
// of the 3 in u16a. String registers also raise it for some misfitting forms, such as a 2-D
// reference on stra.
constexpr ErrorCode DIM = Vexlor::PARAM_ARRAY_DIMENSION_MISMATCH;

// Each member of a type name must exist with exactly this signature.
#define EXPECT_TYPE_NAME(X, T, Ref1D, Ref2D)                                                \
    (void)static_cast<T (Register::*)() const>(&Register::getVal##X);                       \
    (void)static_cast<void (Register::*)(T)>(&Register::setVal##X);                         \
    (void)static_cast<void (Register::*)(T*, uint32_t) const>(&Register::getVal##X##Array); \
    (void)static_cast<void (Register::*)(const T*, uint32_t)>(&Register::setVal##X##Array); \
    (void)static_cast<void (Register::*)(T*, uint32_t, uint32_t) const>(                    \
        &Register::getVal##X##Array2D);                                                     \
    (void)static_cast<void (Register::*)(const T*, uint32_t, uint32_t)>(                    \
        &Register::setVal##X##Array2D);                                                     \
    (void)static_cast<Ref1D (Register::*)(uint32_t&) const>(&Register::getRef##X##Array);   \
    (void)static_cast<Ref2D (Register::*)(uint32_t&, uint32_t&) const>(                     \
        &Register::getRef##X##Array2D)

// The copy members are overloaded on the pointer type, so the cast to an exact member pointer
// picks the overload for W and does not compile if it is absent. Only the four copy forms are
// listed: there is no scalar or reference form in the wider type.
#define EXPECT_CONVERSION(X, W)                                                             \
    (void)static_cast<void (Register::*)(W*, uint32_t) const>(&Register::getVal##X##Array); \
    (void)static_cast<void (Register::*)(const W*, uint32_t)>(&Register::setVal##X##Array); \
    (void)static_cast<void (Register::*)(W*, uint32_t, uint32_t) const>(                    \
        &Register::getVal##X##Array2D);                                                     \
    (void)static_cast<void (Register::*)(const W*, uint32_t, uint32_t)>(                    \
        &Register::setVal##X##Array2D)

// Nothing is measured at run time. The casts are the test, so a missing member or a changed
// signature shows up as a build error in this body.
TEST(TypedAccessSignatureTest, EveryTypeNameHasItsMembers) {
    EXPECT_TYPE_NAME(Char, char, const char*, const char*);
    EXPECT_TYPE_NAME(UChar, unsigned char, const unsigned char*, const unsigned char*);
    EXPECT_TYPE_NAME(Short, int16_t, const int16_t*, int16_t*);
    // UShort and UInt16 read the same format, yet their 2-D references differ: const here,
    // writable for UInt16. Callers depend on these exact types, so the two rows must not be made
    // alike.
    EXPECT_TYPE_NAME(UShort, uint16_t, const uint16_t*, const uint16_t*);
    EXPECT_TYPE_NAME(Float, float, const float*, const float*);
    EXPECT_TYPE_NAME(Date, double, const double*, double*);
    EXPECT_TYPE_NAME(Int8, int8_t, const int8_t*, int8_t*);
    EXPECT_TYPE_NAME(UInt8, uint8_t, const uint8_t*, uint8_t*);
    EXPECT_TYPE_NAME(Int16, int16_t, const int16_t*, int16_t*);
    EXPECT_TYPE_NAME(UInt16, uint16_t, const uint16_t*, uint16_t*);
    EXPECT_TYPE_NAME(Int32, int32_t, const int32_t*, int32_t*);
    EXPECT_TYPE_NAME(UInt32, uint32_t, const uint32_t*, uint32_t*);
    EXPECT_TYPE_NAME(Int64, int64_t, const int64_t*, int64_t*);
    EXPECT_TYPE_NAME(UInt64, uint64_t, const uint64_t*, uint64_t*);
    EXPECT_TYPE_NAME(Float32, float, const float*, float*);
    EXPECT_TYPE_NAME(Float64, double, const double*, double*);
    // A string reference is an array of pointers to strings, not an array of strings, so a caller
    // dereferences twice: *refs[4] is the text of element 4.
    EXPECT_TYPE_NAME(String, std::string, const std::string* const*, const std::string* const*);
    // Each wider signed type holds the whole unsigned range of its format, for example 0 to 255 in
    // a short and 0 to 4294967295 in an int64_t. UShort pairs with long but UInt16 with int32_t,
    // so the name and the buffer type must be chosen together.
    EXPECT_CONVERSION(UChar, short);
    EXPECT_CONVERSION(UInt8, short);
    EXPECT_CONVERSION(UShort, long);
    EXPECT_CONVERSION(UInt16, int32_t);
    EXPECT_CONVERSION(UInt32, int64_t);
}

// One row of the table: a single call on a named register of dev1 and the code it must raise. Only
// the refusal or its absence is judged, not the values moved.
struct CheckCase {
    // Used three ways: to look the register up, in the trace, and as the text that the error
    // message must end with.
    const char* reg;
    const char* what;
    // The callable ignores what a getter returns and captures nothing, which is why the buffers it
    // fills live at namespace scope.
    std::function<void(Register&)> call;
    ErrorCode expected;
};

// Scratch space that every call may fill.
std::array<uint16_t, 16> u16s{};
// Sixteen elements cover the largest accepted shape, 3 x 4 = 12, and the refused 3 x 5 = 15. The 9
// x 9 calls name 81 elements and stay inside the buffer only because the direction check throws
// before anything is copied.
std::array<int16_t, 16> i16s{};
std::array<int32_t, 16> i32s{};
std::array<short, 16> shorts{};
std::array<long, 16> longs{};
// The conversion sets refuse values outside the format, so a buffer used as a source must hold
// values in range. Zero initialisation gives that for the accepted 2 x 2 set on u32m.
std::array<int64_t, 16> i64s{};
std::array<double, 16> doubles{};
std::array<std::string, 16> texts{};
// The reference calls write the dimensions here. The table does not look at them;
// ReferencesSeeEveryImport and the string test check such counts.
uint32_t d1 = 0;
uint32_t d2 = 0;

// Rows that break two rules at once fix the order of the checks. On u16a, an Int16 get with
// dimension 4 has both a wrong format and a wrong count, and must give FORMAT, not DIM. Correcting
// one of the two faults in such a row would lose what it proves.
std::vector<CheckCase> checkCases() {
    return {
        // The direction is tested first, before the format.
        {"wou16", "scalar get", [](Register& r) { r.getValUInt16(); }, READ},
        {"wou16", "scalar get, other format", [](Register& r) { r.getValInt16(); }, READ},
        {"wou16", "array get", [](Register& r) { r.getValUInt16Array(u16s.data(), 9); }, READ},
        {"wou16", "2-D get", [](Register& r) { r.getValUInt16Array2D(u16s.data(), 9, 9); }, READ},
        {"wou16", "reference", [](Register& r) { r.getRefUInt16Array(d1); }, READ},
        {"wou16", "2-D reference", [](Register& r) { r.getRefUInt16Array2D(d1, d2); }, READ},
        {"wou16", "conversion get", [](Register& r) { r.getValUInt16Array(i32s.data(), 9); }, READ},
        {"rou16", "scalar set", [](Register& r) { r.setValUInt16(1); }, WRITE},
        {"rou16", "array set, other format",
         [](Register& r) { r.setValInt32Array(i32s.data(), 5); }, WRITE},
        {"rou16", "2-D set", [](Register& r) { r.setValUInt16Array2D(u16s.data(), 9, 9); }, WRITE},
        {"rou16", "conversion set", [](Register& r) { r.setValUShortArray(longs.data(), 1); },
         WRITE},
        {"wostr", "string get", [](Register& r) { r.getValString(); }, READ},
        {"rostr", "string set", [](Register& r) { r.setValString("x"); }, WRITE},

        // Older and current names of one format; same width is not the same format.
        {"u16", "UShort", [](Register& r) { r.getValUShort(); }, OK},
        {"u16", "UInt16", [](Register& r) { r.getValUInt16(); }, OK},
        {"u16", "Int16", [](Register& r) { r.getValInt16(); }, FORMAT},
        {"u16", "Short", [](Register& r) { r.getValShort(); }, FORMAT},
        {"i8", "Char", [](Register& r) { r.getValChar(); }, OK},
        {"i8", "Int8", [](Register& r) { r.getValInt8(); }, OK},
        {"i8", "UInt8", [](Register& r) { r.getValUInt8(); }, FORMAT},
        {"f64", "Date on Float64", [](Register& r) { r.getValDate(); }, FORMAT},
        {"dt", "Float64 on Date", [](Register& r) { r.getValFloat64(); }, FORMAT},
        {"dt", "Date", [](Register& r) { r.getValDate(); }, OK},

        // Shapes: N x 1.
        {"u16a", "scalar get", [](Register& r) { r.getValUInt16(); }, FORMAT},
        {"u16a", "array get", [](Register& r) { r.getValUInt16Array(u16s.data(), 3); }, OK},
        {"u16a", "array get, dim 4", [](Register& r) { r.getValUInt16Array(u16s.data(), 4); }, DIM},
        {"u16a", "array get, format before dim",
         [](Register& r) { r.getValInt16Array(i16s.data(), 4); }, FORMAT},
        {"u16a", "2-D get", [](Register& r) { r.getValUInt16Array2D(u16s.data(), 3, 1); }, FORMAT},
        {"u16a", "2-D set takes dim2 1",
         [](Register& r) { r.setValUInt16Array2D(u16s.data(), 3, 1); }, OK},
        {"u16a", "reference", [](Register& r) { r.getRefUInt16Array(d1); }, OK},
        {"u16a", "2-D reference", [](Register& r) { r.getRefUInt16Array2D(d1, d2); }, FORMAT},
        {"u16", "reference of a scalar", [](Register& r) { r.getRefUInt16Array(d1); }, FORMAT},
        // 1 x N.
        {"u16r", "scalar set writes (0, 0)", [](Register& r) { r.setValUInt16(5); }, OK},
        {"u16r", "scalar get", [](Register& r) { r.getValUInt16(); }, FORMAT},
        {"u16r", "array get", [](Register& r) { r.getValUInt16Array(u16s.data(), 1); }, FORMAT},
        {"u16r", "array set, shape not tested",
         [](Register& r) { r.setValUInt16Array(u16s.data(), 1); }, OK},
        // M x N.
        {"u16m", "scalar set", [](Register& r) { r.setValUInt16(1); }, FORMAT},
        {"u16m", "array set", [](Register& r) { r.setValUInt16Array(u16s.data(), 3); }, OK},
        {"u16m", "array get", [](Register& r) { r.getValUInt16Array(u16s.data(), 3); }, FORMAT},
        {"u16m", "2-D get", [](Register& r) { r.getValUInt16Array2D(u16s.data(), 3, 4); }, OK},
        {"u16m", "2-D get, dims swapped",
         [](Register& r) { r.getValUInt16Array2D(u16s.data(), 4, 3); }, DIM},
        {"u16m", "2-D set, dim2 5", [](Register& r) { r.setValUInt16Array2D(u16s.data(), 3, 5); },
         DIM},
        {"u16m", "2-D set, other format",
         [](Register& r) { r.setValInt16Array2D(i16s.data(), 3, 5); }, FORMAT},
        {"u16m", "reference", [](Register& r) { r.getRefUInt16Array(d1); }, FORMAT},
        {"u16m", "2-D reference", [](Register& r) { r.getRefUInt16Array2D(d1, d2); }, OK},
        {"dtm", "2-D date", [](Register& r) { r.getValDateArray2D(doubles.data(), 2, 2); }, OK},

        // Strings report shapes as dimension failures.
        {"str", "scalar", [](Register& r) { r.getValString(); }, OK},
        {"str", "numeric member", [](Register& r) { r.getValUInt8(); }, FORMAT},
        {"str", "reference of a scalar", [](Register& r) { r.getRefStringArray(d1); }, DIM},
        {"stra", "scalar get", [](Register& r) { r.getValString(); }, FORMAT},
        {"stra", "scalar set", [](Register& r) { r.setValString("x"); }, FORMAT},
        {"stra", "array get", [](Register& r) { r.getValStringArray(texts.data(), 3); }, OK},
        {"stra", "array get, dim 2", [](Register& r) { r.getValStringArray(texts.data(), 2); },
         DIM},
        {"stra", "2-D get, no shape test",
         [](Register& r) { r.getValStringArray2D(texts.data(), 3, 1); }, OK},
        {"stra", "reference", [](Register& r) { r.getRefStringArray(d1); }, OK},
        {"stra", "2-D reference", [](Register& r) { r.getRefStringArray2D(d1, d2); }, DIM},
        {"strm", "array get", [](Register& r) { r.getValStringArray(texts.data(), 3); }, DIM},
        {"strm", "array set", [](Register& r) { r.setValStringArray(texts.data(), 3); }, DIM},
        {"strm", "2-D get", [](Register& r) { r.getValStringArray2D(texts.data(), 3, 2); }, OK},
        {"strm", "2-D set, dims swapped",
         [](Register& r) { r.setValStringArray2D(texts.data(), 2, 3); }, DIM},
        {"strm", "reference", [](Register& r) { r.getRefStringArray(d1); }, OK},
        {"strm", "2-D reference", [](Register& r) { r.getRefStringArray2D(d1, d2); }, OK},
        {"u16m", "string reference", [](Register& r) { r.getRefStringArray(d1); }, FORMAT},
        {"u16m", "string 2-D reference", [](Register& r) { r.getRefStringArray2D(d1, d2); },
         FORMAT},

        // Conversion copies follow the checks of their regular twin.
        {"u8a", "UInt8 from short", [](Register& r) { r.getValUInt8Array(shorts.data(), 4); }, OK},
        {"u8a", "UChar from short", [](Register& r) { r.getValUCharArray(shorts.data(), 4); }, OK},
        {"u8a", "dim 3", [](Register& r) { r.getValUInt8Array(shorts.data(), 3); }, DIM},
        {"u8a", "2-D", [](Register& r) { r.getValUInt8Array2D(shorts.data(), 4, 1); }, FORMAT},
        {"u8m", "2-D", [](Register& r) { r.getValUInt8Array2D(shorts.data(), 2, 3); }, OK},
        {"u8m", "2-D set, dims", [](Register& r) { r.setValUCharArray2D(shorts.data(), 3, 2); },
         DIM},
        {"u16a", "UShort from long", [](Register& r) { r.getValUShortArray(longs.data(), 3); }, OK},
        {"u16a", "UInt16 from int32", [](Register& r) { r.getValUInt16Array(i32s.data(), 3); }, OK},
        {"u32a", "UInt16 on uInt32", [](Register& r) { r.getValUInt16Array(i32s.data(), 2); },
         FORMAT},
        {"u32a", "UInt32 dim 3", [](Register& r) { r.getValUInt32Array(i64s.data(), 3); }, DIM},
        {"u32m", "UInt32 2-D set", [](Register& r) { r.setValUInt32Array2D(i64s.data(), 2, 2); },
         OK},
    };
}

// Each call of device() or reg() adds another parameter file, so a test that needs several
// registers of one device calls device() once and asks that device for them.
class TypedAccessTest : public FamilyTest {};

TEST_F(TypedAccessTest, ChecksEachFormInOrder) {
    // The rows share one device, so an accepted set stays in its register for later rows. That
    // does no harm as long as rows expect codes and not values.
    Vexlor::Device* dev = device(S7);
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(std::string(c.reg) + ": " + c.what);
        Register& r = *dev->getRegister(c.reg);
        if (c.expected == OK) {
            // An accepted call has no message to examine, so the loop moves on before the checks
            // on the error text.
            EXPECT_NO_THROW(c.call(r));
            continue;
        }
        std::string message;
        EXPECT_EQ(raisedCode([&] { c.call(r); }, &message), c.expected);
        // The size is compared first because the subtraction is unsigned: a message shorter than
        // the name would wrap to a huge position and make compare throw instead of reporting a
        // failed expectation.
        EXPECT_TRUE(message.size() >= std::string(c.reg).size() &&
                    message.compare(message.size() - std::string(c.reg).size(), std::string::npos,
                                    c.reg) == 0)
            << message;
    }
}

// A read-write register keeps what it received apart from what it will send.
TEST_F(TypedAccessTest, GetReadsTheReceivedValueAndSetTheValueToSend) {
    // u16 lies at bytes 16 and 17 of the block and S7 puts the high byte first, so 00 07 is
    // received as 7.
    Register& r = reg(S7, "u16");
    Bytes image(BLOCK_BYTES, 0);
    image[16] = 0x00;
    image[17] = 0x07;
    RegisterTestPeer::importFrom(r, image.data());
    // Changes only the value to send. The getter below must still give the imported 7, and the 9
    // appears only in the exported bytes.
    r.setValUInt16(9);
    EXPECT_EQ(r.getValUInt16(), 7);
    RegisterTestPeer::exportTo(r, image.data());
    EXPECT_EQ(slice(image, 16, 2), (Bytes{0x00, 0x09}));
}

TEST_F(TypedAccessTest, AFailedSetChangesNeitherTheValuesNorTheFlag) {
    Vexlor::Device* dev = device(S7);
    Register& a = *dev->getRegister("u16a");
    const uint16_t values[4] = {1, 2, 3, 4};
    // u16a has 3 elements, so 4 is refused. The 3 x 2 conversion set below is refused too, since
    // an N x 1 register takes a second dimension of 1 only.
    EXPECT_EQ(raisedCode([&] { a.setValUInt16Array(values, 4); }), DIM);
    const long wide[4] = {1, 2, 3, 4};
    EXPECT_EQ(raisedCode([&] { a.setValUShortArray2D(wide, 3, 2); }), DIM);
    EXPECT_FALSE(a.isInitialized());
    // A copy that began before the check would have left "1" here, the first element of both
    // refused arrays.
    EXPECT_EQ(a.getOutputValAsString(0), "0");

    Register& s = *dev->getRegister("u16");
    // Zero is chosen on purpose: the flag must record that a set took place, not that the value
    // differs from the "0" an unset register shows.
    s.setValUInt16(0);
    EXPECT_TRUE(s.isInitialized());
}

TEST_F(TypedAccessTest, ArraySetsFillTheFirstElementsInRowOrder) {
    Vexlor::Device* dev = device(S7);
    Register& m = *dev->getRegister("u16m");
    // Both bytes of each value are equal, so the expected images show where elements land without
    // depending on byte order.
    const uint16_t values[3] = {0x0101, 0x0202, 0x0303};
    m.setValUInt16Array(values, 3);
    Register& row = *dev->getRegister("u16r");
    // A scalar set is accepted on the 1 x N register and writes element (0, 0) alone.
    row.setValUInt16(0x0505);
    Bytes image(BLOCK_BYTES, 0);
    RegisterTestPeer::exportTo(m, image.data());
    RegisterTestPeer::exportTo(row, image.data());
    // u16m starts at byte 112 with 3 x 4 elements of two bytes. The three values fill bytes 112 to
    // 117 and the fourth element of the row stays 0. The register ends at 112 + 24 = 136, where
    // u16r begins, so both can be exported into one image.
    EXPECT_EQ(slice(image, 112, 8), (Bytes{1, 1, 2, 2, 3, 3, 0, 0}));
    EXPECT_EQ(slice(image, 136, 4), (Bytes{5, 5, 0, 0}));
}

// Set keeps the low bits of the caller's wider value; get widens without sign.
// The wider signed types of older clients: values within the format widen and narrow
// exactly; one outside it, which a narrowing would wrap, is refused before anything is
// set.
TEST_F(TypedAccessTest, ConversionCopiesNarrowWithinTheFormatAndWiden) {
    Vexlor::Device* dev = device(S7);
    Bytes image(BLOCK_BYTES, 0);

    Register& u8 = *dev->getRegister("u8a");
    const short narrow[4] = {255, 1, 0, 7};
    u8.setValUInt8Array(narrow, 4);
    EXPECT_TRUE(u8.isInitialized());
    RegisterTestPeer::exportTo(u8, image.data());
    // Each uInt8 element of this register takes two bytes with the value in the first, so four
    // elements span eight bytes.
    EXPECT_EQ(slice(image, 152, 8), (Bytes{255, 0, 1, 0, 0, 0, 7, 0}));
    // Getters read the received side, so the exported image is imported again before the values
    // set above can be read back.
    RegisterTestPeer::importFrom(u8, image.data());
    short wide[4] = {};
    u8.getValUCharArray(wide, 4);
    // A sign-extending copy would give -1 here, as 255 is the byte FF.
    EXPECT_EQ(wide[0], 255);

    Register& u16 = *dev->getRegister("u16a");
    const int32_t from32[3] = {65535, 1, 2};
    u16.setValUInt16Array(from32, 3);
    RegisterTestPeer::exportTo(u16, image.data());
    EXPECT_EQ(slice(image, 104, 6), (Bytes{0xFF, 0xFF, 0, 1, 0, 2}));
    RegisterTestPeer::importFrom(u16, image.data());
    long asLong[3] = {};
    u16.getValUShortArray(asLong, 3);
    EXPECT_EQ(asLong[0], 65535);

    Register& u32 = *dev->getRegister("u32m");
    // 4294967295 is the largest uInt32. With its neighbour 4294967296 further down, it pins the
    // upper limit exactly.
    const int64_t from64[4] = {4294967295, 0, 1, 5};
    u32.setValUInt32Array2D(from64, 2, 2);
    RegisterTestPeer::exportTo(u32, image.data());
    RegisterTestPeer::importFrom(u32, image.data());
    int64_t back[4] = {};
    u32.getValUInt32Array2D(back, 2, 2);
    EXPECT_EQ(back[0], 4294967295);
    EXPECT_EQ(back[3], 5);

    // Two elements are out of range, and the message must name the first, 300. Narrowed without a
    // check it would become 300 - 256 = 44.
    const short outOfRange[4] = {300, -1, 0, 7};
    std::string message;
    EXPECT_EQ(raisedCode([&] { u8.setValUInt8Array(outOfRange, 4); }, &message),
              Vexlor::PARAM_FORMAT_TYPE_MISMATCH);
    EXPECT_TRUE(endsWith(message, "u8a: 300 is out of range for uInt8 (0 to 255)")) << message;
    // The bad value comes second, after a valid one, so the whole array must be examined before
    // the first element is stored.
    const int32_t negative[3] = {1, -1, 2};
    EXPECT_EQ(raisedCode([&] { u16.setValUInt16Array(negative, 3); }),
              Vexlor::PARAM_FORMAT_TYPE_MISMATCH);
    const int64_t above[4] = {4294967296, 0, 0, 0};
    EXPECT_EQ(raisedCode([&] { u32.setValUInt32Array2D(above, 2, 2); }),
              Vexlor::PARAM_FORMAT_TYPE_MISMATCH);
    EXPECT_EQ(u8.getOutputValAsString(0), "255");
    // Element 1 still holds the 1 from the first set. A wrapped -1 would show as 65535.
    EXPECT_EQ(u16.getOutputValAsString(1), "1");
    EXPECT_EQ(u32.getOutputValAsString(0, 0), "4294967295");
}

// Dates outside what the controller's encoding holds are refused by every date setter,
// with the register and the range; the empty date 0 is accepted.
TEST_F(TypedAccessTest, DatesOutsideTheEncodingAreRefused) {
    // The limits below are computed as UTC seconds, so the process must run in UTC for them to
    // fall exactly on the first and last moment of the range. In another zone the same seconds
    // name another local time.
    ScopedTimeZone zone("UTC");
    for (const Family* family : {&S7, &UNITY, &DIGI}) {
        SCOPED_TRACE(*family);
        // A new device for each family, so the flags of dt and dta start unset and the checks
        // after the refused dates mean something.
        Vexlor::Device* dev = device(*family);
        Register& dt = *dev->getRegister("dt");
        Register& dta = *dev->getRegister("dta");
        // Besides dates just outside the range, the list holds values that a plain comparison or
        // cast gets wrong. NaN is neither below the minimum nor above the maximum, and 1e20 does
        // not fit a 64-bit integer, so the range has to be tested on the double before any
        // conversion.
        for (const double date :
             {utcSeconds(2100, 6, 15, 0, 0, 0), utcSeconds(1989, 12, 31, 23, 59, 59),
              utcSeconds(1900, 1, 1, 0, 0, 0), 1e20, -1e20,
              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            std::string message;
            EXPECT_EQ(raisedCode([&] { dt.setValDate(date); }, &message),
                      Vexlor::PARAM_FORMAT_TYPE_MISMATCH)
                << date;
            EXPECT_NE(message.find("dt: "), std::string::npos) << message;
            EXPECT_NE(message.find("1990-01-01 to 2089-12-31, or 0 for no date"), std::string::npos)
                << message;
            // The bad date sits between two accepted zeros, so checking only the first or last
            // element would miss it.
            const double three[3] = {0, date, 0};
            EXPECT_EQ(raisedCode([&] { dta.setValDateArray(three, 3); }),
                      Vexlor::PARAM_FORMAT_TYPE_MISMATCH);
        }
        // This must come before the accepted dates, since the first of them sets the flag of dt.
        EXPECT_FALSE(dt.isInitialized());
        EXPECT_FALSE(dta.isInitialized());
        // Both ends of the range belong to it: the first second of 1990 and the last second of
        // 2089 must pass and survive the encoding.
        for (const double date :
             {0.0, utcSeconds(1990, 1, 1, 0, 0, 0), utcSeconds(2089, 12, 31, 23, 59, 59)}) {
            dt.setValDate(date);
            Bytes image(BLOCK_BYTES, 0);
            RegisterTestPeer::exportTo(dt, image.data());
            RegisterTestPeer::importFrom(dt, image.data());
            // Exact comparison of doubles is sound here because these are whole seconds, which a
            // double holds exactly. Date 0 must also come back as 0 and not as the start of the
            // range.
            EXPECT_EQ(dt.getValDate(), date);
        }
    }
}

TEST_F(TypedAccessTest, ReferencesSeeEveryImport) {
    Register& m = reg(S7, "i16m");
    uint32_t rows = 0;
    uint32_t cols = 0;
    // The pointer is taken before the import on purpose: it refers to the register's own received
    // values, so later imports show through it without another call.
    int16_t* values = m.getRefInt16Array2D(rows, cols);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(cols, 2u);
    Bytes image(BLOCK_BYTES, 0);
    // i16m starts at byte 256 with two bytes per element, so offset 6 is element 3, that is row 1,
    // column 1. FF FE with the high byte first is -2.
    image[256 + 6] = 0xFF;
    image[256 + 7] = 0xFE;
    RegisterTestPeer::importFrom(m, image.data());
    EXPECT_EQ(values[3], -2);
}

TEST_F(TypedAccessTest, StringsAreKeptWholeUntilExported) {
    Vexlor::Device* dev = device(S7);
    Register& s = *dev->getRegister("str");
    s.setValString("just ten !");
    EXPECT_EQ(s.getOutputValAsString(), "just ten !");
    // A longer text is kept whole, and the export cuts it to string-len.
    Register& m = *dev->getRegister("strm");
    // Six texts in row order for 3 x 2, so the long one at index 5 is element (2, 1).
    const std::string values[6] = {"a", "b", "c", "d", "e", std::string(64, 'f')};
    m.setValStringArray2D(values, 3, 2);
    EXPECT_TRUE(m.isInitialized());
    EXPECT_EQ(m.getOutputValAsString(2, 1), std::string(64, 'f'));
    Bytes image(BLOCK_BYTES, 0);
    RegisterTestPeer::exportTo(m, image.data());
    RegisterTestPeer::importFrom(m, image.data());
    // The received side has the cut text: 64 characters went in and 4 came back, while the value
    // to send was still whole before the export.
    EXPECT_EQ(m.getInputValAsString(2, 1), "ffff");
    uint32_t rows = 0;
    // On an M x N register this form reports only the number of rows, 3, though the pointers run
    // over the elements in row order. Index 4 is 2 * 2 + 0, element (2, 0), which holds "e".
    const std::string* const* refs = m.getRefStringArray(rows);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(*refs[4], "e");
}

}  // namespace
}  // namespace register_test
