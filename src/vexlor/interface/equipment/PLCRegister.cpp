/*
 * Moves a register's values between the controller's byte layout in a transfer buffer and the
 * host's layout in the receive and send values. Import and export pick one of three paths by
 * format: bytes are copied row by row, dates are converted by controller brand, and other numbers
 * are copied whole and then swapped element by element. Strings are left alone by both and are
 * handled here only when a received value is copied to the send value. The receive and send values
 * stay in host order throughout, so that copy needs no conversion.
 */
#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/equipment/BlockCodec.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCRegister.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/protocol/core/ie_time.h>

#include <cstring>

namespace Vexlor {

namespace {

// Used as the stride of Beckhoff dates in place of size_, so element 2 starts 8 bytes after the
// first.
constexpr uint64_t BECKHOFF_DATE_BYTES = 4;

// `rows` rows of `count` bytes; each side steps by its own stride.
void copyRows(uint8_t* dst, uint64_t dstStride, const uint8_t* src, uint64_t srcStride,
              uint64_t rows, uint64_t count) noexcept {
    // Both pointers advance by their own stride after each row, so the gaps between rows are
    // neither read nor written.
    for (uint64_t i = 0; i < rows; ++i, dst += dstStride, src += srcStride) {
        if (count == 1)
            *dst = *src;
        else
            std::memcpy(dst, src, count);
    }
}

}  // namespace

PLCRegister::PLCRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode)
    : Register(theDevice, registerNode) {}

// The shift is done in int, so the high byte moves above bit 15 and the cast drops it: 0x1234
// becomes 0x123412, then 0x3412.
uint16_t PLCRegister::_swaps(uint16_t s) const noexcept {
    return static_cast<uint16_t>((s << 8) | (s >> 8));
}

// Swaps the bytes inside each half and lets the halves trade places: 0x11223344 gives low 0x2211
// and high 0x4433, hence 0x44332211.
uint32_t PLCRegister::_swapl(uint32_t l) const noexcept {
    const uint32_t low = _swaps(static_cast<uint16_t>(l >> 16));
    const uint32_t high = _swaps(static_cast<uint16_t>(l & 0xFFFF));
    return (high << 16) | low;
}

// The bits travel through memcpy because a cast to an integer would convert the number instead of
// keeping its pattern.
float PLCRegister::_swapf(float f) const noexcept {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    bits = _swapl(bits);
    std::memcpy(&f, &bits, sizeof bits);
    return f;
}

// Same scheme as _swapf, with the 64 bits split into two halves that _swapl reverses and that then
// trade places.
double PLCRegister::_swapd(double d) const noexcept {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    const uint64_t low = _swapl(static_cast<uint32_t>(bits >> 32));
    const uint64_t high = _swapl(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
    bits = (high << 32) | low;
    std::memcpy(&d, &bits, sizeof bits);
    return d;
}

// address_ is a byte offset from pBuffer. A string register or one without a receive value returns
// before tod_ is touched, so its timestamp does not change here.
void PLCRegister::importValue(uint8_t* pBuffer, const timeval& ts) {
    if (!pRecvValue_ || format_ == String) return;
    uint8_t* p = pBuffer + address_;
    if (format_ == uInt8 || format_ == Int8)
        importBytes(p);
    else if (format_ == Date)
        importDates(p);
    else
        importNumbers(p);
    // The timestamp is set once the values are decoded, and the record is made last so that it
    // follows both.
    tod_ = ts;
    VEXLOR_LOG_DETAIL(DATA, RECV) << receivedRecord();
}

void PLCRegister::exportValue(uint8_t* pBuffer) {
    if (!pSendValue_ || format_ == String) return;
    // The record is made before encoding, so it comes ahead of any exception exportDates lets
    // through.
    VEXLOR_LOG_DETAIL(DATA, SEND) << sendingRecord();
    uint8_t* p = pBuffer + address_;
    if (format_ == uInt8 || format_ == Int8)
        exportBytes(p);
    else if (format_ == Date)
        exportDates(p);
    else
        exportNumbers(p);
}

// Does nothing unless the register has both a receive and a send value. Strings are assigned one
// element at a time through their references.
void PLCRegister::copyValue() {
    if (!pRecvValue_ || !pSendValue_) return;
    if (format_ == String) {
        const uint64_t n = elementCount();
        for (uint64_t k = 0; k < n; ++k) *pSendValue_->refs_[k] = *pRecvValue_->refs_[k];
        return;
    }
    // The length comes from the receive value, so the send value must have at least as many bytes.
    // Dates copied this way bypass the setters, which leaves their range to the check in
    // exportDates.
    std::memcpy(pSendValue_->bytes_, pRecvValue_->bytes_, pRecvValue_->byteCount_);
}

// Bytes one stride apart are a plain copy; dates and strings keep their conversions.
RunOp PLCRegister::runOp() const noexcept {
    if (format_ == String || format_ == Date) return RunOp::Own;
    // Byte elements more than one byte apart answer Own, since a single plain copy would take in
    // the bytes between them.
    if (format_ == uInt8 || format_ == Int8) return elementStride() == 1 ? RunOp::Copy : RunOp::Own;
    return elementRunOp(size_);
}

RunOp PLCRegister::elementRunOp(uint64_t /*size*/) const noexcept { return RunOp::Own; }

// Rows lie dimension2_ x e bytes apart, the elements of a row next to one another.
void PLCRegister::importBytes(const uint8_t* p) {
    // With 2 rows of 3 bytes and an element stride of 2, rows start at buffer bytes 0 and 6. Bytes
    // 0 to 2 and 6 to 8 land side by side as value bytes 0 to 5.
    copyRows(pRecvValue_->bytes_, dimension2_, p, dimension2_ * elementStride(), dimension1_,
             dimension2_);
}

// Mirror of importBytes. Buffer bytes between the rows keep what they held before.
void PLCRegister::exportBytes(uint8_t* p) const {
    copyRows(p, dimension2_ * elementStride(), pSendValue_->bytes_, dimension2_, dimension1_,
             dimension2_);
}

// Each date becomes a double. The brand selects both the decoder and the stride, and the two must
// agree or every element after the first is read from the wrong place.
void PLCRegister::importDates(const uint8_t* p) {
    const PLCBrand brand = getPLC()->getBrandID();
    const uint64_t n = elementCount();
    double* dst = pRecvValue_->data<double>();
    const uint64_t stride = brand == Beckhoff ? BECKHOFF_DATE_BYTES : size_;
    for (uint64_t k = 0; k < n; ++k, p += stride) {
        if (brand == Siemens) {
            dst[k] = Protocol::IeRfcGetTime(p);
        } else if (brand == Beckhoff) {
            // The swap works on a local copy so that the transfer buffer keeps the controller's
            // bytes and can be imported again.
            uint8_t bytes[BECKHOFF_DATE_BYTES];
            std::memcpy(bytes, p, sizeof bytes);
            swapBytesNToH(bytes, sizeof bytes);
            // Read as unsigned, so values from 0 to 4294967295 are accepted, and a double holds
            // each of them exactly.
            uint32_t seconds = 0;
            std::memcpy(&seconds, bytes, sizeof seconds);
            dst[k] = seconds;
        } else {
            dst[k] = Protocol::IeMdbGetTime(p);
        }
    }
}

void PLCRegister::exportDates(uint8_t* p) {
    const PLCBrand brand = getPLC()->getBrandID();
    const uint64_t n = elementCount();
    const double* src = pSendValue_->data<double>();
    const uint64_t stride = brand == Beckhoff ? BECKHOFF_DATE_BYTES : size_;
    for (uint64_t k = 0; k < n; ++k, p += stride) {
        // The setters refuse what no encoding holds; a value put in by another way
        // (a received value's reference) fails the send before anything is written.
        if (!dateFits(src[k])) requireDates(src + k, 1);
        const int64_t seconds = wholeSeconds(src[k]);
        if (brand == Siemens) {
            Protocol::IeRfcSetTime(p, seconds);
        } else if (brand == Beckhoff) {
            // The cast keeps only the low 32 bits, so the range has to be settled by the check
            // above: 4294967296 would go out as 0.
            const uint32_t low = static_cast<uint32_t>(seconds);
            std::memcpy(p, &low, sizeof low);
            swapBytesHToN(p, BECKHOFF_DATE_BYTES);
        } else {
            Protocol::IeMdbSetTime(p, seconds);
        }
    }
}

// Copied in one piece, then converted in the register's values: the transfer buffer
// keeps the controller's bytes, as the block codec leaves it, for a later import of
// the same copy (a one-device receive through a window re-imports the rest).
void PLCRegister::importNumbers(const uint8_t* p) {
    const uint64_t n = elementCount();
    BlockCodec::copyBytes(pRecvValue_->bytes_, p, n * size_);
    swapElementsNToH(pRecvValue_->bytes_, n, size_);
}

// The swap runs on the buffer after the copy, so the send value stays in host order and can be
// exported again.
void PLCRegister::exportNumbers(uint8_t* p) {
    const uint64_t n = elementCount();
    BlockCodec::copyBytes(p, pSendValue_->bytes_, n * size_);
    swapElementsHToN(p, n, size_);
}

// Swaps one element at a time, because a single swap over the whole run would mix bytes of
// different elements. With size 2 and count 3 the calls start at bytes 0, 2 and 4; a count of 0
// does nothing.
void PLCRegister::swapElementsNToH(uint8_t* data, uint64_t count, uint64_t size) {
    for (uint64_t k = 0; k < count; ++k) swapBytesNToH(data + k * size, size);
}

void PLCRegister::swapElementsHToN(uint8_t* data, uint64_t count, uint64_t size) {
    for (uint64_t k = 0; k < count; ++k) swapBytesHToN(data + k * size, size);
}

}  // namespace Vexlor
