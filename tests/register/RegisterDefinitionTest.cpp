// Register construction from its element: keywords, reading order, layouts that do
// not fit, direction against synchronization, the class-wide date conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "RegisterTestSupport.h"

namespace register_test {
namespace {

using ::testing::HasSubstr;
using Vexlor::ErrorCode;
using Vexlor::FormatType;

// The short names follow PLC usage rather than C: INT is 16 bits wide and DINT 32, while BYTE is
// unsigned and CHAR signed.
TEST(FormatKeywordTest, AcceptsEveryKeywordInAnyCase) {
    const std::pair<const char*, FormatType> cases[] = {
        {"BYTE", Vexlor::uInt8},      {"uInt8", Vexlor::uInt8},     {"Char", Vexlor::Int8},
        {"INT8", Vexlor::Int8},       {"Word", Vexlor::uInt16},     {"UINT16", Vexlor::uInt16},
        {"INT", Vexlor::Int16},       {"int16", Vexlor::Int16},     {"DWord", Vexlor::uInt32},
        {"UInt32", Vexlor::uInt32},   {"DINT", Vexlor::Int32},      {"Int32", Vexlor::Int32},
        {"REAL", Vexlor::Float32},    {"Float32", Vexlor::Float32}, {"DT", Vexlor::Date},
        {"Date", Vexlor::Date},       {"UINT64", Vexlor::uInt64},   {"Int64", Vexlor::Int64},
        {"FLOAT64", Vexlor::Float64}, {"String", Vexlor::String},
    };
    for (const auto& c : cases) EXPECT_EQ(Register::whichFormatType(c.first), c.second) << c.first;
}

// The whole word has to match: "Float" is refused although "Float32" is a keyword, and "int64_t"
// is not taken for "int64".
TEST(FormatKeywordTest, RefusesOthersWithTheLowerCasedText) {
    for (const char* keyword : {"bool", "Float", "int64_t", ""}) {
        std::string message;
        EXPECT_EQ(raisedCode([&] { Register::whichFormatType(keyword); }, &message),
                  Vexlor::DATA_UNKNOWN_FORMAT_TYPE);
        std::string lower = keyword;
        // The cast is needed because tolower is undefined for negative char values other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // For the empty keyword this matches whatever the message is, so that row rests on the
        // error code.
        EXPECT_THAT(message, ::testing::EndsWith(lower));
    }
}

// The two conversions can differ by a second for the same input: 1.6 becomes epoch 2 but second 1
// when broken down. NaN falls back to the epoch, and tm_year counts from 1900, so 1970 reads as
// 70. The UTC zone matters for that, because a zone west of Greenwich would still be in 1969.
TEST(DateConversionTest, EpochRoundsHalvesAwayAndBrokenDownCutsTheFraction) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(Register::getEpochDate(1.5), 2);
    EXPECT_EQ(Register::getEpochDate(-1.5), -2);
    EXPECT_EQ(Register::getEpochDate(1.4), 1);
    EXPECT_EQ(Register::getTMDate(59.9).tm_sec, 59);
    EXPECT_EQ(Register::getEpochDate(1.6), 2);
    EXPECT_EQ(Register::getTMDate(1.6).tm_sec, 1);
    EXPECT_EQ(Register::getEpochDate(std::nan("")), 0);
    EXPECT_EQ(Register::getTMDate(std::nan("")).tm_year, 70);
}

class RegisterDefinitionTest : public FamilyTest {};

TEST_F(RegisterDefinitionTest, ReadsTheMetadataOfItsElement) {
    Vexlor::Device* dev = device(S7);
    const Register& f32 = *dev->getRegister("f32");
    EXPECT_EQ(f32.getFormat(), Vexlor::Float32);
    EXPECT_EQ(f32.getFormatAsString(), "Float32");
    EXPECT_EQ(f32.getSynchroTypeAsString(), "NoSynchro");
    EXPECT_EQ(f32.getBlockName(), "rw");
    EXPECT_EQ(RegisterTestPeer::address(f32), 48u);
    EXPECT_EQ(f32.getLength(), 1u);
    EXPECT_FALSE(f32.isInitialized());

    const Register& str = *dev->getRegister("stra");
    EXPECT_EQ(str.getLength(), 4u);
    // Index 7 answers like index 1, so an index out of range yields the first dimension instead of
    // an error.
    EXPECT_EQ(str.getDimension(1), 3u);
    EXPECT_EQ(str.getDimension(2), 1u);
    EXPECT_EQ(str.getDimension(7), 3u);
    // 18 bytes over 3 elements leave 6 for each: the 4 characters plus the 2 length bytes that
    // lead an S7 string.
    EXPECT_EQ(RegisterTestPeer::memSize(str), 18u);

    const Register& master = *dev->getRegister("rou16");
    EXPECT_EQ(master.getSynchroTypeAsString(), "Master");
    EXPECT_TRUE(master.isRetentive());
    EXPECT_TRUE(master.hasInputAccess());
    EXPECT_FALSE(master.hasOutputAccess());
}

// Exactly one of the three predicates holds in each row, so a caller can choose its accessor by
// them. Both u16r and u16m count as double arrays.
TEST_F(RegisterDefinitionTest, ShapesOfScalarAndArrays) {
    Vexlor::Device* dev = device(S7);
    const struct {
        const char* name;
        bool scalar, single, doubleArray;
    } cases[] = {{"u16", true, false, false},
                 {"u16a", false, true, false},
                 {"u16r", false, false, true},
                 {"u16m", false, false, true}};
    for (const auto& c : cases) {
        const Register& r = *dev->getRegister(c.name);
        EXPECT_EQ(r.isScalar(), c.scalar) << c.name;
        EXPECT_EQ(r.isSingleArray(), c.single) << c.name;
        EXPECT_EQ(r.isDoubleArray(), c.doubleArray) << c.name;
    }
}

// The buffers hold zeros before a first transfer, so a value of 0, or a date at the epoch, does
// not show that a read has taken place.
TEST_F(RegisterDefinitionTest, NewRegistersReadAsZerosAndEmptyTexts) {
    Vexlor::Device* dev = device(S7);
    EXPECT_EQ(dev->getRegister("u32")->getValUInt32(), 0u);
    EXPECT_EQ(dev->getRegister("dt")->getValDate(), 0.0);
    EXPECT_EQ(dev->getRegister("str")->getValString(), "");
    EXPECT_EQ(dev->getRegister("u16m")->getTimeStamp().tv_sec, 0);
}

// On a register that is only written, the time stamp getter raises, while its text form returns a
// placeholder and can be used in output without checking the direction first.
TEST_F(RegisterDefinitionTest, TimeStampNeedsInputAccess) {
    Vexlor::Device* dev = device(S7);
    EXPECT_EQ(raisedCode([&] { dev->getRegister("wou16")->getTimeStamp(); }),
              Vexlor::PARAM_NO_TIME_STAMP);
    EXPECT_EQ(dev->getRegister("wou16")->getTimeStampAsString(), "not defined");
}

// Attributes are read in a fixed order, so the first bad one in that order is reported.
TEST_F(RegisterDefinitionTest, ReportsTheFirstBadAttributeInReadingOrder) {
    Vexlor::Device* dev = device(S7);
    // Each row stops at one attribute, and many also carry a later fault that must stay
    // unreported. The bad format wins over array-dim1 "x", and address "-" wins over the unknown
    // synchro. The last row has mem-size 0, which does not fit either, yet the missing string-len
    // is reported, so the layout is checked after the attributes are read.
    const struct {
        std::shared_ptr<Vexlor::ElementXML> node;
        ErrorCode code;
        const char* text;
    } cases[] = {
        {registerNode({{"format", "uint16"}}), Vexlor::UNEXPECTED_ERROR, "Attribute name was"},
        {registerNode({{"name", "r"}, {"format", "bool"}, {"array-dim1", "x"}}),
         Vexlor::DATA_UNKNOWN_FORMAT_TYPE, "bool"},
        {registerNode({{"name", "r"}, {"format", "uint16"}, {"array-dim1", "x"}}),
         Vexlor::UNEXPECTED_ERROR, "'x' to numeric"},
        {registerNode({{"name", "r"},
                       {"format", "uint16"},
                       {"array-dim1", "1"},
                       {"array-dim2", "1"},
                       {"size", "2"},
                       {"mem-size", "2"},
                       {"address", "0"}}),
         Vexlor::UNEXPECTED_ERROR, "Attribute synchro was"},
        {registerNode({{"name", "r"},
                       {"format", "uint16"},
                       {"array-dim1", "1"},
                       {"array-dim2", "1"},
                       {"size", "2"},
                       {"mem-size", "2"},
                       {"address", "-"},
                       {"synchro", "sometimes"}}),
         Vexlor::UNEXPECTED_ERROR, "'-' to numeric"},
        {registerNode({{"name", "r"},
                       {"format", "uint16"},
                       {"array-dim1", "1"},
                       {"array-dim2", "1"},
                       {"size", "2"},
                       {"mem-size", "2"},
                       {"address", "0"},
                       {"synchro", "Sometimes"}}),
         Vexlor::DATA_UNKNOWN_SYNCHRO_TYPE, "sometimes"},
        {registerNode({{"name", "r"},
                       {"format", "string"},
                       {"array-dim1", "1"},
                       {"array-dim2", "1"},
                       {"size", "1"},
                       {"mem-size", "0"},
                       {"address", "0"},
                       {"synchro", "none"}}),
         Vexlor::UNEXPECTED_ERROR, "Attribute string-len was"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(raisedCode([&] { buildRegister(dev, c.node); }, &message), c.code);
        // A refused synchro is quoted in lower case: "Sometimes" comes back as "sometimes".
        EXPECT_THAT(message, HasSubstr(c.text));
    }
}

TEST_F(RegisterDefinitionTest, StringLenIsReadForStringsOnly) {
    Vexlor::Device* dev = device(S7);
    // "junk" would raise a numeric conversion error if it were parsed. Registers of other formats
    // get length 1 instead.
    const auto r = buildRegister(dev, registerNode({{"name", "r"},
                                                    {"format", "uint16"},
                                                    {"array-dim1", "1"},
                                                    {"array-dim2", "1"},
                                                    {"size", "2"},
                                                    {"mem-size", "2"},
                                                    {"address", "0"},
                                                    {"synchro", "none"},
                                                    {"string-len", "junk"}}));
    EXPECT_EQ(r->getLength(), 1u);
}

// The numbers stay text because they become XML attributes, so a row passes through the same
// parsing as a real definition.
struct LayoutCase {
    const char* what;
    const Family* family;
    const char* format;
    const char* dim1;
    const char* dim2;
    const char* size;
    const char* memSize;
    bool accepted;
};

// A layout that would let the buffers or the transfers leave their room is refused
// when the register is built.
TEST_F(RegisterDefinitionTest, RefusesLayoutsThatDoNotFit) {
    const LayoutCase cases[] = {
        {"uint32 with size 2", &S7, "uint32", "1", "1", "2", "4", false},
        {"uint16 with size 4", &UNITY, "uint16", "1", "1", "4", "4", false},
        {"uint8 with size 2", &S7, "uint8", "2", "1", "2", "4", false},
        {"float64 with its size", &S7, "float64", "2", "1", "8", "16", true},
        {"int64 area one byte short", &S7, "int64", "2", "1", "8", "15", false},
        {"first dimension 0", &S7, "uint16", "0", "1", "2", "2", false},
        {"second dimension 0", &S7, "string", "1", "0", "1", "2", false},
        {"uint8 stride 0", &S7, "uint8", "4", "1", "1", "3", false},
        {"uint8 stride 1", &S7, "uint8", "4", "1", "1", "4", true},
        {"string size 0", &UNITY, "string", "1", "1", "0", "8", false},
        {"string stride 0", &UNITY, "string", "2", "2", "2", "7", false},
        {"Unity string stride 1", &UNITY, "string", "1", "1", "1", "1", true},
        {"S7 string stride 1", &S7, "string", "1", "1", "1", "1", false},
        {"S7 string stride 3", &S7, "string", "1", "1", "1", "3", true},
        {"S7 date size 4", &S7, "date", "1", "1", "4", "8", false},
        {"S7 dates in their area", &S7, "dt", "3", "1", "8", "24", true},
        {"Unity dates one byte short", &UNITY, "dt", "3", "1", "8", "23", false},
        {"Unity dates with gaps", &UNITY, "dt", "2", "1", "10", "18", true},
        {"Beckhoff dates in 4 bytes each", &BC9020, "dt", "3", "1", "8", "12", true},
        {"Beckhoff dates one byte short", &BC9020, "dt", "3", "1", "8", "11", false},
        {"elements beyond the area", &S7, "uint64", "65535", "65535", "8", "65535", false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Vexlor::Device* dev = device(*c.family);
        const auto node = registerNode({{"name", "odd"},
                                        {"format", c.format},
                                        {"array-dim1", c.dim1},
                                        {"array-dim2", c.dim2},
                                        {"size", c.size},
                                        {"mem-size", c.memSize},
                                        {"address", "0"},
                                        {"synchro", "none"},
                                        {"string-len", "1"}});
        if (c.accepted) {
            EXPECT_NO_THROW(buildRegister(dev, node));
            continue;
        }
        std::string message;
        EXPECT_EQ(raisedCode([&] { buildRegister(dev, node); }, &message),
                  Vexlor::XML_DATA_TYPE_MISMATCH);
        EXPECT_THAT(message, HasSubstr("Register 'odd'"));
    }
}

// A string-len that the element's memory cannot hold would be cut below itself:
// refused when the file is read, with the register's line.
TEST_F(RegisterDefinitionTest, RefusesAStringLenBeyondItsElementsMemory) {
    const struct {
        const Family* family;
        const char* dims;  // array-dim1 x array-dim2
        const char* memSize;
        const char* stringLen;
        bool accepted;
    } cases[] = {
        {&S7, "1x1", "12", "10", true},    {&S7, "1x1", "12", "11", false},
        {&S7, "2x1", "24", "10", true},    {&S7, "2x1", "24", "11", false},
        {&UNITY, "1x1", "12", "12", true}, {&UNITY, "1x1", "12", "13", false},
        {&DIGI, "3x2", "24", "4", true},   {&DIGI, "3x2", "24", "5", false},
        {&CX9020, "1x1", "4", "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family->name) + " " + c.dims + " mem-size " + c.memSize +
                     " string-len " + c.stringLen);
        const std::string dims = c.dims;
        const std::string edited =
            std::string(R"(<Register name="strwide" format="string" array-dim1=")") +
            dims.substr(0, 1) + R"(" array-dim2=")" + dims.substr(2) + R"(" string-len=")" +
            c.stringLen + R"(" size="1" mem-size=")" + c.memSize + R"(")";
        const vexlor_test::EditedParamFile file(
            "register/formats.vexlorparam",
            {{R"(<Register name="strwide" format="string" array-dim1="1" array-dim2="1" string-len="10" size="1" mem-size="12")",
              edited},
             {R"(plc-brand="siemens" plc-system="step-7" protocol="block_mode" plc-model="simatic_s7-300")",
              std::string("plc-brand=\"") + c.family->brand + "\" plc-system=\"" +
                  c.family->system + "\" protocol=\"block_mode\" plc-model=\"" + c.family->model +
                  "\""}});
        if (c.accepted) {
            EXPECT_NO_THROW(controller(file.path(), c.family->host));
            continue;
        }
        std::string message;
        EXPECT_EQ(raisedCode([&] { controller(file.path(), c.family->host); }, &message),
                  Vexlor::XML_DATA_TYPE_MISMATCH);
        EXPECT_THAT(message, HasSubstr("Register 'strwide': string-len " +
                                       std::string(c.stringLen) + " exceeds the "));
        EXPECT_THAT(message, HasSubstr("at line 47 of " + file.path()));
    }
}

// A master register takes its value from the controller and needs input access; a slave is written
// to it and needs output. InOut satisfies both, and "none" accepts either direction.
TEST_F(RegisterDefinitionTest, DirectionMustAllowTheSynchronization) {
    Vexlor::Device* dev = device(S7);
    const struct {
        const char* synchro;
        Vexlor::AccessType access;
        bool accepted;
    } cases[] = {
        {"slave", Vexlor::Input, false}, {"master", Vexlor::Output, false},
        {"master", Vexlor::Input, true}, {"slave", Vexlor::Output, true},
        {"master", Vexlor::InOut, true}, {"slave", Vexlor::InOut, true},
        {"none", Vexlor::Input, true},   {"none", Vexlor::Output, true},
    };
    for (const auto& c : cases) {
        // Construction succeeds even for the rows that are refused later, because the direction is
        // not known yet. The conflict surfaces in setAccessType, so that call has to follow for
        // the rule to be enforced. A new register per row keeps an earlier direction from
        // affecting the next.
        const auto r = buildRegister(dev, registerNode({{"name", "sync"},
                                                        {"format", "uint16"},
                                                        {"array-dim1", "1"},
                                                        {"array-dim2", "1"},
                                                        {"size", "2"},
                                                        {"mem-size", "2"},
                                                        {"address", "0"},
                                                        {"synchro", c.synchro}}));
        if (c.accepted) {
            EXPECT_NO_THROW(RegisterTestPeer::setAccessType(*r, c.access)) << c.synchro;
            // InOut must report both kinds of access, hence the comparison with the opposite
            // direction instead of with the matching one.
            EXPECT_EQ(r->hasInputAccess(), c.access != Vexlor::Output);
            EXPECT_EQ(r->hasOutputAccess(), c.access != Vexlor::Input);
        } else {
            EXPECT_EQ(raisedCode([&] { RegisterTestPeer::setAccessType(*r, c.access); }),
                      Vexlor::DATA_SYNCHRO_ACCESS_TYPE_MISMATCH)
                << c.synchro;
        }
    }
}

TEST_F(RegisterDefinitionTest, LogsItsCreationAsAllocationDetail) {
    Vexlor::Device* dev = device(S7);
    const auto node = registerNode({{"name", "label"},
                                    {"format", "String"},
                                    {"array-dim1", "2"},
                                    {"array-dim2", "1"},
                                    {"size", "1"},
                                    {"mem-size", "30"},
                                    {"address", "4"},
                                    {"synchro", "none"},
                                    {"string-len", "12"}});
    // Topics are bits of a mask, and the creation line needs ALLOC and DEBUG together.
    Vexlor::Log::topics_ = Vexlor::ALLOC | Vexlor::DEBUG;
    ::testing::internal::CaptureStderr();
    // reset() destroys the register while stderr is still captured, so the deletion line lands in
    // the same text as the creation line.
    buildRegister(dev, node).reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The mask is static and outlives the test; left set, it would make later tests in this
    // process log as well.
    Vexlor::Log::topics_ = 0;
    EXPECT_THAT(err, HasSubstr("Register (create): label, format: String, string-len: 12, dim: "
                               "2, dim2: 1, synchro: NoSynchro, offset: 4"));
    EXPECT_THAT(err, HasSubstr("Register (delete): label"));

    ::testing::internal::CaptureStderr();
    // With DEBUG missing, the creation line must disappear. The check below covers that line alone
    // and says nothing about the deletion line.
    Vexlor::Log::topics_ = Vexlor::ALLOC;
    buildRegister(dev, node).reset();
    Vexlor::Log::topics_ = 0;
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::Not(HasSubstr("Register (create)")));
}

}  // namespace
}  // namespace register_test
