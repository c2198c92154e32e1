/*
 * Reads a register's description from the parameter file, refuses a layout its memory can't hold,
 * and owns the host-side values. Construction fixes format, dimensions and addresses.
 * setAccessType must follow, since it creates the receive and send buffers. The imports and
 * exports of the derived registers then move data between those buffers and a block's transfer
 * buffer, and an import also stamps tod_. The check functions guard typed access to the same
 * buffers, and the text, dump and log functions at the end only read them.
 */
#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/ie_time.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>

namespace Vexlor {

namespace {

struct FormatKeyword {
    // Has to be in lower case, because whichFormatType lowers the text from the file before
    // comparing.
    const char* keyword;
    FormatType format;
};

// Compared in this order.
constexpr FormatKeyword FORMAT_KEYWORDS[] = {
    {"byte", uInt8},    {"int", Int16},       {"word", uInt16},     {"dint", Int32},
    {"dword", uInt32},  {"real", Float32},    {"char", Int8},       {"dt", Date},
    {"date", Date},     {"int8", Int8},       {"uint8", uInt8},     {"int16", Int16},
    {"uint16", uInt16}, {"int32", Int32},     {"uint32", uInt32},   {"int64", Int64},
    {"uint64", uInt64}, {"float32", Float32}, {"float64", Float64}, {"string", String},
};

// Bytes of one element of the host type; 0 for String, whose buffer holds texts.
constexpr uint64_t HOST_WIDTH[] = {1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 8, 0};

constexpr uint64_t BCD_DATE_BYTES = 8;
constexpr uint64_t BECKHOFF_DATE_BYTES = 4;
constexpr double BECKHOFF_DATE_END = 4294967296.0;  // 2^32 s: a date is 32 unsigned bits
// Has to stay equal to HEADER_BYTES in S7Register.cpp, which skips the same two bytes in front of
// the characters.
constexpr uint64_t S7_STRING_HEADER = 2;

// a * b, or false when it does not fit in 64 bits.
bool multiply(uint64_t a, uint64_t b, uint64_t& product) {
    // The builtin returns true on overflow, hence the negation; product then holds the wrapped
    // result and must not be used.
    return !__builtin_mul_overflow(a, b, &product);
}

}  // namespace

// The device must already reach its PLC, because the brand decides the string limit and the layout
// rules. A throw from any attribute or from checkLayout means that no register comes into being.
Register::Register(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode)
    : theDevice_(theDevice) {
    const ElementXML& node = *registerNode;
    name_ = node.getAttribute("name");
    format_ = node.getKeyword("format", whichFormatType);
    dimension1_ = static_cast<uint32_t>(node.getNumber("array-dim1", ParamRanges::dimension()));
    dimension2_ = static_cast<uint32_t>(node.getNumber("array-dim2", ParamRanges::dimension()));
    size_ = node.getNumber("size", ParamRanges::extent());
    memSize_ = node.getNumber("mem-size", ParamRanges::extent());
    address_ = node.getNumber("address", ParamRanges::extent());
    synchro_ = node.getKeyword("synchro", whichSynchroType);
    isInitialized_ = false;
    const bool s7 = getPLC()->getBrandID() == Siemens;
    // Needs format_ to be set already. string-len is read for strings only, and other formats
    // carry a length of 1.
    length_ = format_ == String ? node.getNumber("string-len", ParamRanges::stringLength(s7)) : 1;
    // Runs after every field it tests has been read.
    checkLayout(node);

    VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << creationRecord();
}

std::string Register::creationRecord() const {
    std::ostringstream os;
    os << "Register (create): " << name_ << ", format: " << getFormatAsString();
    if (format_ == String) os << ", string-len: " << length_;
    os << ", dim: " << dimension1_ << ", dim2: " << dimension2_
       << ", synchro: " << getSynchroTypeAsString() << ", offset: " << address_;
    return os.str();
}

Register::~Register() {
    // Building the log line may throw, and an exception leaving a destructor would end the
    // program.
    try {
        VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << "Register (delete): " << name_;
    } catch (...) {
        // A destructor never throws.
    }
}

// Never returns, and the checks below count on that: the code after a call assumes that the
// refused condition is false.
void Register::refuseLayout(const ElementXML& node, const std::string& what) const {
    throw VexlorException(VEXLOR_HERE, XML_DATA_TYPE_MISMATCH,
                          " Register '" + name_ + "': " + what + " (" + node.where() + ")");
}

// The value buffers are sized for the host type and the imports and exports touch
// only the register's own mem-size bytes: a layout that would break either is
// refused here, when the register is built, naming its element and line.
void Register::checkLayout(const ElementXML& node) const {
    // Comes first because the date footprint below uses n - 1, which would wrap around for zero
    // elements.
    if (dimension1_ == 0 || dimension2_ == 0)
        refuseLayout(node, "array-dim1 " + std::to_string(dimension1_) + " x array-dim2 " +
                               std::to_string(dimension2_) + " holds no element");
    const uint64_t n = elementCount();
    const std::string memSizeText = "mem-size " + std::to_string(memSize_);
    const std::string sizeText = "size " + std::to_string(size_);
    // HOST_WIDTH is indexed by the format, so its order must follow FormatType. Dates are exempt
    // because their size in the controller differs from the 8-byte host double, and strings
    // because they have no fixed host width.
    if (format_ != Date && format_ != String && size_ != HOST_WIDTH[format_])
        refuseLayout(node, sizeText + " does not match format " + getFormatAsString() + " (" +
                               std::to_string(HOST_WIDTH[format_]) + " bytes)");

    // These formats are laid out by elementStride, so a stride of at least one byte replaces the
    // footprint test used for the others.
    if (format_ == uInt8 || format_ == Int8 || format_ == String) {
        // Only a string can still have size 0 here, since the width test above has already refused
        // it for the one-byte formats.
        if (size_ == 0) refuseLayout(node, sizeText + " gives no element stride");
        const uint64_t e = elementStride();
        if (e == 0)
            refuseLayout(node, memSizeText + " leaves no byte for each of its " +
                                   std::to_string(n) + " elements");
        if (format_ == String) checkStringRoom(node, e);
        return;
    }

    uint64_t footprint = 0;
    bool fits = true;
    // Beckhoff dates are counted as 4 bytes each whatever size says, so 3 dates need a mem-size of
    // at least 12.
    if (format_ == Date && getPLC()->getBrandID() == Beckhoff) {
        fits = multiply(n, BECKHOFF_DATE_BYTES, footprint);
    } else if (format_ == Date) {
        if (size_ < BCD_DATE_BYTES)
            refuseLayout(node, sizeText + " is below the 8 bytes of a controller date");
        // size is the distance from one date to the next, and the last date needs only its own 8
        // bytes. With 3 dates of size 10 the footprint is 2 * 10 + 8 = 28, so a mem-size of 28 is
        // enough.
        fits = multiply(n - 1, size_, footprint) &&
               !__builtin_add_overflow(footprint, BCD_DATE_BYTES, &footprint);
    } else {
        fits = multiply(n, size_, footprint);
    }
    // When fits is false the footprint has wrapped and may look small, so it is not compared.
    if (!fits || footprint > memSize_)
        refuseLayout(node,
                     "its " + std::to_string(n) + " elements do not fit in its " + memSizeText);
}

// Each string element of e bytes holds its text, behind two length bytes on S7; a
// string-len beyond that would be cut below itself by the element's memory.
void Register::checkStringRoom(const ElementXML& node, uint64_t e) const {
    const bool s7 = getPLC()->getBrandID() == Siemens;
    // Without this test the subtraction below would wrap for e = 1 and accept any length.
    // S7Register subtracts the same two bytes with no test of its own and relies on this refusal.
    if (s7 && e < S7_STRING_HEADER)
        refuseLayout(node, "mem-size " + std::to_string(memSize_) + " leaves " + std::to_string(e) +
                               " bytes per string, too few for the two S7 length bytes");
    // An S7 element of 20 bytes holds 18 characters; elsewhere all 20 bytes can carry text.
    const uint64_t capacity = s7 ? e - S7_STRING_HEADER : e;
    if (length_ <= capacity) return;
    refuseLayout(node, "string-len " + std::to_string(length_) + " exceeds the " +
                           std::to_string(capacity) + " characters that each element's " +
                           std::to_string(e) + " bytes hold" +
                           (s7 ? " after the two S7 length bytes" : ""));
}

// Takes a copy so that it can be lowered in place, which makes keywords case-insensitive: "REAL"
// and "real" both give Float32. An unknown keyword throws, with the lowered text in the message.
FormatType Register::whichFormatType(std::string type) {
    StringUtilities::toLower(type);
    for (const FormatKeyword& entry : FORMAT_KEYWORDS)
        if (type == entry.keyword) return entry.format;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_FORMAT_TYPE, type);
}

// Drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1. NaN becomes 0 and values
// outside 64 bits stop at the nearest limit, because casting them directly would be undefined.
int64_t Register::wholeSeconds(double date) noexcept {
    if (std::isnan(date)) return 0;
    constexpr double limit = 9.2233720368547748e18;  // 2^63
    // Tests with >= because the largest int64_t, 2^63 - 1, has no exact double; 2^63 itself is the
    // first value that no longer fits.
    if (date >= limit) return std::numeric_limits<int64_t>::max();
    if (date <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(date);
}

// Rounds to the nearest second, whereas getTMDate cuts the fraction: 1.7 gives 2 here and 1 there.
time_t Register::getEpochDate(double date) noexcept {
    return static_cast<time_t>(wholeSeconds(std::round(date)));
}

std::tm Register::getTMDate(double date) noexcept {
    const time_t seconds = static_cast<time_t>(wholeSeconds(date));
    std::tm result{};
    // A year that does not fit in std::tm makes localtime_r fail; the caller then gets an all-zero
    // structure, which getValAsString prints as 1900-1-0-0:0:0.
    if (localtime_r(&seconds, &result) == nullptr) return std::tm{};
    return result;
}

PLC* Register::getPLC() const { return theDevice_->getPLC(); }

// The caller owns the result. bytes_ may point into the buffer object itself, and refs_ points
// into texts_, so a ValueBuffer must stay behind its pointer and not be copied member by member.
std::unique_ptr<Register::ValueBuffer> Register::makeBuffer() const {
    try {
        auto buffer = std::make_unique<ValueBuffer>();
        const uint64_t n = elementCount();
        if (format_ == String) {
            buffer->texts_ = std::make_unique<std::string[]>(n);
            buffer->refs_ = std::make_unique<std::string*[]>(n);
            for (uint64_t k = 0; k < n; ++k) buffer->refs_[k] = &buffer->texts_[k];
        } else {
            buffer->byteCount_ = n * HOST_WIDTH[format_];
            // Zero-filled either way: a new register reads as zeros.
            if (buffer->byteCount_ <= sizeof buffer->inline_) {
                buffer->bytes_ = buffer->inline_;
            } else {
                buffer->heap_ = std::make_unique<uint8_t[]>(buffer->byteCount_);
                buffer->bytes_ = buffer->heap_.get();
            }
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                              " no memory for the values of register " + name_);
    }
}

void Register::setAccessType(AccessType accessType) {
    accessType_ = accessType;
    // Both buffers are dropped first, so values held under the previous access type are lost and a
    // direction no longer allowed has no buffer.
    pRecvValue_.reset();
    pSendValue_.reset();
    if (withInputAccess(accessType)) pRecvValue_ = makeBuffer();
    if (withOutputAccess(accessType)) pSendValue_ = makeBuffer();
    // Only pure access types can clash: Input with Slave, or Output with Master. The test comes
    // last, so the new access type and buffers are already in place when it throws.
    if ((accessType == Input && synchro_ == Slave) || (accessType == Output && synchro_ == Master))
        throw VexlorException(VEXLOR_HERE, DATA_SYNCHRO_ACCESS_TYPE_MISMATCH, name_);
}

timeval Register::getTimeStamp() const {
    if (!hasInputAccess()) throw VexlorException(VEXLOR_HERE, PARAM_NO_TIME_STAMP, name_);
    return tod_;
}

// ---- checks of the typed access --------------------------------------------------

const Register::ValueBuffer& Register::readBuffer() const {
    // The buffer is tested as well as the access type, since none exists until setAccessType has
    // run.
    if (!hasInputAccess() || !pRecvValue_)
        throw VexlorException(VEXLOR_HERE, DATA_READ_ACCESS_TYPE_MISMATCH, name_);
    return *pRecvValue_;
}

Register::ValueBuffer& Register::writeBuffer() {
    if (!hasOutputAccess() || !pSendValue_)
        throw VexlorException(VEXLOR_HERE, DATA_WRITE_ACCESS_TYPE_MISMATCH, name_);
    return *pSendValue_;
}

// A wrong format and a shape that does not fit raise the same error; callers pass true when the
// shape is not to be tested here.
void Register::requireFormat(FormatType f, bool shapeFits) const {
    if (format_ != f || !shapeFits)
        throw VexlorException(VEXLOR_HERE, PARAM_FORMAT_TYPE_MISMATCH, name_);
}

void Register::requireDimensions(bool dimensionsFit) const {
    if (!dimensionsFit) throw VexlorException(VEXLOR_HERE, PARAM_ARRAY_DIMENSION_MISMATCH, name_);
}

// Strings report a shape that does not fit as a dimension failure, numbers as a
// format failure.
const Register::ValueBuffer& Register::checkGetArray(FormatType f, uint32_t dim, bool text) const {
    // Access is tested before format and format before dimensions, so a call that is wrong in
    // several ways reports the first of these. The other check functions keep the same order.
    const ValueBuffer& b = readBuffer();
    requireFormat(f, text || isSingleArray());
    requireDimensions(dim == dimension1_ && (!text || dimension2_ == 1));
    return b;
}

Register::ValueBuffer& Register::checkSetArray(FormatType f, uint32_t dim, bool text) {
    ValueBuffer& b = writeBuffer();
    requireFormat(f, true);
    requireDimensions(dim == dimension1_ && (!text || dimension2_ == 1));
    return b;
}

const Register::ValueBuffer& Register::checkGetArray2D(FormatType f, uint32_t dim1, uint32_t dim2,
                                                       bool text) const {
    const ValueBuffer& b = readBuffer();
    requireFormat(f, text || isDoubleArray());
    requireDimensions(dim1 == dimension1_ && dim2 == dimension2_);
    return b;
}

Register::ValueBuffer& Register::checkSetArray2D(FormatType f, uint32_t dim1, uint32_t dim2) {
    ValueBuffer& b = writeBuffer();
    requireFormat(f, true);
    requireDimensions(dim1 == dimension1_ && dim2 == dimension2_);
    return b;
}

bool Register::dateFits(double date) const noexcept {
    // Must come before wholeSeconds, which would turn a NaN into an ordinary 0.
    if (!std::isfinite(date)) return false;
    // The raw value is compared, so -0.5 is refused here, while the other brands drop the fraction
    // first and test 0.
    if (getPLC()->getBrandID() == Beckhoff) return date >= 0 && date < BECKHOFF_DATE_END;
    return Protocol::IeDateEncodable(wholeSeconds(date));
}

// Stops at the first date that does not fit, because refuseValue throws.
void Register::requireDates(const double* dates, uint64_t n) const {
    for (uint64_t k = 0; k < n; ++k) {
        if (dateFits(dates[k])) continue;
        std::ostringstream os;
        // With the default six digits, 4294967296 would appear as 4.29497e+09 and hide how far it
        // is out of range.
        os.precision(17);
        os << dates[k] << " s since the epoch is outside the dates ";
        if (getPLC()->getBrandID() == Beckhoff)
            os << "a Beckhoff controller holds (0 to 4294967295 s, 1970-01-01 to 2106-02-07 UTC)";
        else
            os << "a " << getPLC()->getBrand() << " controller holds (local time "
               << Protocol::IE_FIRST_DATE_YEAR << "-01-01 to " << Protocol::IE_LAST_DATE_YEAR
               << "-12-31, or 0 for no date)";
        refuseValue(os.str());
    }
}

void Register::refuseValue(const std::string& what) const {
    throw VexlorException(VEXLOR_HERE, PARAM_FORMAT_TYPE_MISMATCH, name_ + ": " + what);
}

// ---- text forms -----------------------------------------------------------------

std::string Register::getValAsString(const ValueBuffer* pValue, uint64_t i, uint64_t j) const {
    if (i >= dimension1_ || j >= dimension2_)
        throw VexlorException(VEXLOR_HERE, PARAM_ARRAY_DIMENSION_MISMATCH, name_);
    // Rows follow one another: with dimensions 2 x 3, element (1, 2) is at 1 * 3 + 2 = 5.
    const uint64_t k = i * dimension2_ + j;
    std::ostringstream os;
    switch (format_) {
        case uInt8:
            // Without the cast the stream would write a character: 65 would appear as A, as it
            // does for Int8 below.
            os << static_cast<unsigned>(pValue->data<uint8_t>()[k]);
            break;
        case Int8:
            os << pValue->data<char>()[k];
            break;
        case uInt16:
            os << pValue->data<uint16_t>()[k];
            break;
        case Int16:
            os << pValue->data<int16_t>()[k];
            break;
        case uInt32:
            os << pValue->data<uint32_t>()[k];
            break;
        case Int32:
            os << pValue->data<int32_t>()[k];
            break;
        case uInt64:
            os << pValue->data<uint64_t>()[k];
            break;
        case Int64:
            os << pValue->data<int64_t>()[k];
            break;
        case Float32:
            os << static_cast<double>(pValue->data<float>()[k]);
            break;
        case Float64:
            os << pValue->data<double>()[k];
            break;
        case Date: {
            const std::tm t = getTMDate(pValue->data<double>()[k]);
            // tm_year counts from 1900 and tm_mon from 0. Fields are not padded, so a date can
            // read 2001-2-3-4:5:6.
            os << t.tm_year + 1900 << "-" << t.tm_mon + 1 << "-" << t.tm_mday << "-" << t.tm_hour
               << ":" << t.tm_min << ":" << t.tm_sec << " ";
            break;
        }
        case String:
            os << *pValue->refs_[k];
            break;
    }
    return os.str();
}

std::string Register::getInputValAsString(uint64_t i, uint64_t j) const {
    return getValAsString(&readBuffer(), i, j);
}

std::string Register::getOutputValAsString(uint64_t i, uint64_t j) const {
    // writeBuffer can't serve here because it is not const and reports a write error, while this
    // is a read of the values to be sent.
    if (!hasOutputAccess() || !pSendValue_)
        throw VexlorException(VEXLOR_HERE, DATA_READ_ACCESS_TYPE_MISMATCH, name_);
    return getValAsString(pSendValue_.get(), i, j);
}

std::string Register::getTimeStampAsString() const {
    // Returns a text where getTimeStamp throws, so a log record can be built for any access type.
    if (!hasInputAccess()) return "not defined";
    std::ostringstream os;
    // The default precision would shorten 1234567890.5 to 1.23457e+09 and lose the seconds.
    os.precision(20);
    os << static_cast<double>(tod_.tv_sec) + static_cast<double>(tod_.tv_usec) / 1000000.0 << "s";
    return os.str();
}

std::string Register::getValAsByteString(const ValueBuffer* pValue, uint64_t maxSize) const {
    if (pValue == nullptr) return "";
    const uint64_t n = format_ == String ? elementCount() : pValue->byteCount_;
    // Cuts only when more than twice maxSize entries exist; the first comparison keeps the
    // subtraction from wrapping. With maxSize 10, 20 bytes are written in full, while 21 give
    // bytes 0 to 9, the dots and bytes 11 to 20. For strings the entries are whole texts.
    const bool cut = n > maxSize && n - maxSize > maxSize;
    std::ostringstream os;
    for (uint64_t k = 0; k < n; ++k) {
        if (cut && k == maxSize) {
            os << ".... ";
            k = n - maxSize;
        }
        if (format_ == String)
            os << *pValue->refs_[k];
        else
            os << static_cast<unsigned>(pValue->bytes_[k]);
        os << ' ';
    }
    return os.str();
}

void Register::printVal() const {
    std::ostringstream os;
    os << name_ << " " << getFormatAsString() << "[" << dimension1_ << "][" << dimension2_ << "] "
       << getSynchroTypeAsString();
    if (format_ == String) os << ", string-length: " << length_;
    const auto writeAll = [&](const char* label, const ValueBuffer* pValue) {
        if (pValue == nullptr) return;
        os << label;
        for (uint32_t i = 0; i < dimension1_; ++i)
            for (uint32_t j = 0; j < dimension2_; ++j) os << getValAsString(pValue, i, j) << ' ';
    };
    if (hasInputAccess()) writeAll(", input: ", pRecvValue_.get());
    if (hasOutputAccess()) writeAll(", output: ", pSendValue_.get());
    std::cout << os.str() << std::endl;
}

std::string Register::dumpVal(const ValueBuffer* pValue, bool asAsciiChar, bool stopAtZero) const {
    if (pValue == nullptr)
        throw VexlorException(VEXLOR_HERE, DATA_READ_ACCESS_TYPE_MISMATCH, name_);
    std::ostringstream os;
    os << std::hex;
    // Writes one byte; false once the walk has to stop.
    const auto put = [&](unsigned char byte) {
        // Hex mode ignores stopAtZero, so zero bytes are written like the others.
        if (!asAsciiChar) {
            os << static_cast<unsigned>(byte) << ' ';
            return true;
        }
        if (stopAtZero && byte == 0) return false;
        os << static_cast<char>(byte);
        return true;
    };
    if (format_ == String) {
        const uint64_t n = elementCount();
        // Each character passes as unsigned char, so a byte such as E9 is written as e9 and not
        // sign-extended. A stop at zero ends the whole dump, not just the current text.
        for (uint64_t k = 0; k < n; ++k)
            for (const char c : *pValue->refs_[k])
                if (!put(static_cast<unsigned char>(c))) return os.str();
        return os.str();
    }
    for (uint64_t k = 0; k < pValue->byteCount_; ++k)
        if (!put(pValue->bytes_[k])) break;
    return os.str();
}

std::string Register::dumpInputVal(bool asAsciiChar) const {
    // Without input access a null pointer is passed on, and dumpVal answers it with the read
    // access error. As characters, received data ends at its first zero byte.
    return dumpVal(hasInputAccess() ? pRecvValue_.get() : nullptr, asAsciiChar, true);
}

std::string Register::dumpOutputVal(bool asAsciiChar) const {
    // Zero bytes do not end this dump, so all the values to be sent appear even in character form.
    return dumpVal(hasOutputAccess() ? pSendValue_.get() : nullptr, asAsciiChar, false);
}

// ---- transfer log records --------------------------------------------------------

std::string Register::receivedRecord() const {
    // The string imports call this after setting tod_, so the time shown belongs to the values
    // just received.
    std::ostringstream os;
    os << getPLC()->getName() << "/" << theDevice_->getLabel() << "/" << name_
       << ", len: " << length_ << ", dim1: " << dimension1_ << ", dim2: " << dimension2_
       << ", ts: " << getTimeStampAsString()
       << ", value: " << getValAsByteString(pRecvValue_.get(), 10);
    return os.str();
}

std::string Register::sendingRecord() const {
    // Carries no time stamp, since tod_ belongs to received values. The string exports call this
    // before they write to the transfer buffer, so it shows the full texts before any cut to
    // string-len.
    std::ostringstream os;
    os << getPLC()->getName() << "/" << theDevice_->getLabel() << "/" << name_
       << ", len: " << length_ << ", dim1: " << dimension1_ << ", dim2: " << dimension2_
       << ", value: " << getValAsByteString(pSendValue_.get(), 10);
    return os.str();
}

}  // namespace Vexlor
