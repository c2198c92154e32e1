/*
 * Moves typed values between a client's variables and a register's host-encoded buffers. Each
 * access first obtains its buffer through a check of direction, format and shape, then copies;
 * sets also test the values themselves before the copy and mark the register initialized after it.
 * Numeric elements lie side by side as raw bytes, while texts are separate string objects reached
 * through an array of pointers, so most templates branch on the type at compile time. The
 * conversion templates at the end go element by element, because the caller's type is wider than
 * the stored one.
 */
#ifndef VEXLOR_INTERFACE_EQUIPMENT_REGISTERACCESS_H
#define VEXLOR_INTERFACE_EQUIPMENT_REGISTERACCESS_H

// The generic typed access of Register, behind every getVal/setVal/getRef member.
// Included by VexlorRegister.h; not to be included on its own. The checks (and every
// raise) live in VexlorRegister.cpp; here only the copies, after all checks passed,
// so that a failure never leaves a buffer partly written.

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <cstring>
#include <limits>

namespace Vexlor {

template <typename T>
void Register::copyOut(const ValueBuffer& b, T* pVal, uint64_t n) {
    if constexpr (isText<T>) {
        for (uint64_t k = 0; k < n; ++k) pVal[k] = *b.refs_[k];
    } else {
        // No conversion takes place, so T must be the host type of the register's format: 10
        // elements of uint16_t move as 20 bytes.
        std::memcpy(pVal, b.bytes_, n * sizeof(T));
    }
}

template <typename T>
void Register::copyIn(ValueBuffer& b, const T* pVal, uint64_t n) {
    if constexpr (isText<T>) {
        for (uint64_t k = 0; k < n; ++k) *b.refs_[k] = pVal[k];
    } else {
        std::memcpy(b.bytes_, pVal, n * sizeof(T));
    }
}

template <typename T>
void Register::requireFit(FormatType f, const T* pVal, uint64_t n) const {
    // Date and Float64 share the host type double, so the type alone cannot tell them apart and
    // the format is tested at run time. For other types the body is empty.
    if constexpr (std::is_same_v<T, double>) {
        if (f == Date) requireDates(pVal, n);
    }
}

template <typename S, typename W>
void Register::requireInRange(const W* pVal, uint64_t n) const {
    for (uint64_t k = 0; k < n; ++k) {
        const W v = pVal[k];
        // With S as uint8_t, 0 and 255 pass while -1 and 256 are refused. The sign is tested
        // first, so the cast to unsigned sees only non-negative values.
        if (v >= 0 && static_cast<uint64_t>(v) <= std::numeric_limits<S>::max()) continue;
        refuseValue(std::to_string(v) + " is out of range for " + getFormatAsString() + " (0 to " +
                    std::to_string(std::numeric_limits<S>::max()) + ")");
    }
}

template <typename T>
T Register::getVal(FormatType f) const {
    const ValueBuffer& b = readBuffer();
    requireFormat(f, isScalar());
    if constexpr (isText<T>) {
        return *b.refs_[0];
    } else {
        return b.data<T>()[0];
    }
}

template <typename T>
void Register::setVal(FormatType f, T val) {
    ValueBuffer& b = writeBuffer();
    /// Numeric sets test the first dimension only: a 1 x N register takes element (0, 0).
    requireFormat(f, dimension1_ == 1 && (!isText<T> || dimension2_ == 1));
    // Runs ahead of the assignment, so a refused date leaves both the old value and the
    // initialized flag as they were.
    requireFit(f, &val, 1);
    if constexpr (isText<T>) {
        *b.refs_[0] = std::move(val);
    } else {
        b.data<T>()[0] = val;
    }
    isInitialized_ = true;
}

template <typename T>
void Register::getValArray(FormatType f, T* pVal, uint32_t dim) const {
    // The caller's dim serves the check only; the number of elements copied is the register's own
    // first dimension.
    copyOut(checkGetArray(f, dim, isText<T>), pVal, dimension1_);
}

template <typename T>
void Register::setValArray(FormatType f, const T* pVal, uint32_t dim) {
    ValueBuffer& b = checkSetArray(f, dim, isText<T>);
    /// Before the first copy: a refused set changes nothing.
    requireFit(f, pVal, dimension1_);
    copyIn(b, pVal, dimension1_);
    isInitialized_ = true;
}

template <typename T>
void Register::getValArray2D(FormatType f, T* pVal, uint32_t dim1, uint32_t dim2) const {
    // Both dimensions are copied as one contiguous run: a 3 x 4 register fills 12 elements of
    // pVal.
    copyOut(checkGetArray2D(f, dim1, dim2, isText<T>), pVal, elementCount());
}

template <typename T>
void Register::setValArray2D(FormatType f, const T* pVal, uint32_t dim1, uint32_t dim2) {
    ValueBuffer& b = checkSetArray2D(f, dim1, dim2);
    requireFit(f, pVal, elementCount());
    copyIn(b, pVal, elementCount());
    isInitialized_ = true;
}

// Hands out a pointer into the register's own buffer instead of a copy, so later changes to that
// buffer show through it.
template <typename T, typename Ref>
Ref Register::getRefArray(FormatType f, uint32_t& dim) const {
    const ValueBuffer& b = readBuffer();
    if constexpr (isText<T>) {
        requireFormat(f, true);
        requireDimensions(dimension1_ > 1);
    } else {
        requireFormat(f, isSingleArray());
    }
    // Written after the checks, so a raise leaves the caller's variable untouched.
    dim = dimension1_;
    if constexpr (isText<T>) {
        return b.refs_.get();
    } else {
        return b.data<T>();
    }
}

template <typename T, typename Ref>
Ref Register::getRefArray2D(FormatType f, uint32_t& dim1, uint32_t& dim2) const {
    const ValueBuffer& b = readBuffer();
    if constexpr (isText<T>) {
        requireFormat(f, true);
        // A 1 x 5 register counts as two-dimensional here and reports 1 and 5.
        requireDimensions(dimension2_ > 1);
    } else {
        requireFormat(f, isDoubleArray());
    }
    dim1 = dimension1_;
    dim2 = dimension2_;
    if constexpr (isText<T>) {
        return b.refs_.get();
    } else {
        return b.data<T>();
    }
}

/// Get: the stored unsigned value widened (no sign extension). Set: the caller's value,
/// refused when it is outside the format's range, which a narrowing would wrap.
template <typename S, typename W>
void Register::convGetValArray(FormatType f, W* pVal, uint32_t dim) const {
    const S* src = checkGetArray(f, dim, false).template data<S>();
    for (uint32_t k = 0; k < dimension1_; ++k) pVal[k] = static_cast<W>(src[k]);
}

template <typename S, typename W>
void Register::convSetValArray(FormatType f, const W* pVal, uint32_t dim) {
    S* dst = checkSetArray(f, dim, false).template data<S>();
    // The whole array is tested before the first store: 10 followed by 300 for a uInt8 register
    // raises with the 10 not stored either.
    requireInRange<S>(pVal, dimension1_);
    for (uint32_t k = 0; k < dimension1_; ++k) dst[k] = static_cast<S>(pVal[k]);
    isInitialized_ = true;
}

template <typename S, typename W>
void Register::convGetValArray2D(FormatType f, W* pVal, uint32_t dim1, uint32_t dim2) const {
    const S* src = checkGetArray2D(f, dim1, dim2, false).template data<S>();
    // Held in 64 bits because the product of two 32-bit dimensions can exceed 32 bits.
    const uint64_t n = elementCount();
    for (uint64_t k = 0; k < n; ++k) pVal[k] = static_cast<W>(src[k]);
}

template <typename S, typename W>
void Register::convSetValArray2D(FormatType f, const W* pVal, uint32_t dim1, uint32_t dim2) {
    S* dst = checkSetArray2D(f, dim1, dim2).template data<S>();
    const uint64_t n = elementCount();
    requireInRange<S>(pVal, n);
    // The narrowing loses nothing, since every value has passed the range test for S.
    for (uint64_t k = 0; k < n; ++k) dst[k] = static_cast<S>(pVal[k]);
    isInitialized_ = true;
}

}  // namespace Vexlor

#endif
