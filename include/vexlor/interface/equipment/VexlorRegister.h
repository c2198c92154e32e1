#ifndef VEXLOR_INTERFACE_EQUIPMENT_VEXLORREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_VEXLORREGISTER_H

#include <sys/time.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/Export.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace Vexlor {

class Device;
class PLC;

// The eight typed members of one type name X: format F, host type T, the result types
// of the one- and two-dimensional references.
#define VEXLOR_REGISTER_ACCESS(X, F, T, Ref1D, Ref2D)                                     \
    T getVal##X() const { return getVal<T>(F); }                                          \
    void setVal##X(T val) { setVal<T>(F, std::move(val)); }                               \
    void getVal##X##Array(T* pVal, uint32_t dim) const { getValArray<T>(F, pVal, dim); }  \
    void setVal##X##Array(const T* pVal, uint32_t dim) { setValArray<T>(F, pVal, dim); }  \
    void getVal##X##Array2D(T* pVal, uint32_t dim1, uint32_t dim2) const {                \
        getValArray2D<T>(F, pVal, dim1, dim2);                                            \
    }                                                                                     \
    void setVal##X##Array2D(const T* pVal, uint32_t dim1, uint32_t dim2) {                \
        setValArray2D<T>(F, pVal, dim1, dim2);                                            \
    }                                                                                     \
    Ref1D getRef##X##Array(uint32_t& dim) const { return getRefArray<T, Ref1D>(F, dim); } \
    Ref2D getRef##X##Array2D(uint32_t& dim1, uint32_t& dim2) const {                      \
        return getRefArray2D<T, Ref2D>(F, dim1, dim2);                                    \
    }

// The four conversion copies of type name X: format F stored as S, the caller's wider
// signed type W.
#define VEXLOR_REGISTER_CONVERSION(X, F, S, W)                                                  \
    void getVal##X##Array(W* pVal, uint32_t dim) const { convGetValArray<S, W>(F, pVal, dim); } \
    void setVal##X##Array(const W* pVal, uint32_t dim) { convSetValArray<S, W>(F, pVal, dim); } \
    void getVal##X##Array2D(W* pVal, uint32_t dim1, uint32_t dim2) const {                      \
        convGetValArray2D<S, W>(F, pVal, dim1, dim2);                                           \
    }                                                                                           \
    void setVal##X##Array2D(const W* pVal, uint32_t dim1, uint32_t dim2) {                      \
        convSetValArray2D<S, W>(F, pVal, dim1, dim2);                                           \
    }

/// How a block's import and export may move a register's elements: its bytes copied as
/// they are, or its 2-, 4- or 8-byte elements each reversed; Own: through the register's
/// own conversion.
enum class RunOp : uint8_t { Copy, Reverse2, Reverse4, Reverse8, Own };

/// One controller variable of a device: its metadata from the parameter file, the
/// direction of its block, and two value buffers in host encoding (received values for
/// the client to read, values the client sets for the next send). The encoding classes
/// derived from it move the values to and from a block's transfer buffer.
///
/// Threads: values are read and set only while no transfer of their block runs;
/// names, formats, dimensions and other metadata from any thread.
class VEXLOR_API Register {
public:
    virtual ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    Device* getDevice() const noexcept { return theDevice_; }
    std::string getName() const { return name_; }
    std::string getBlockName() const { return blockName_; }
    FormatType getFormat() const noexcept { return format_; }
    std::string getFormatAsString() const { return FormatTypeString[format_]; }
    SynchroType getSynchroType() const noexcept { return synchro_; }
    std::string getSynchroTypeAsString() const { return SynchroTypeString[synchro_]; }
    uint64_t getDimension(uint16_t whichDim) const noexcept {
        return whichDim == 2 ? dimension2_ : dimension1_;
    }
    uint32_t getDimension1() const noexcept { return dimension1_; }
    uint32_t getDimension2() const noexcept { return dimension2_; }
    uint32_t getLength() const noexcept { return static_cast<uint32_t>(length_); }
    /// The register's place in its block, for tools that show a controller's layout:
    /// byte offset inside one device's copy, bytes of one element, bytes of its area.
    uint64_t getAddress() const noexcept { return address_; }
    uint64_t getSize() const noexcept { return size_; }
    uint64_t getMemSize() const noexcept { return memSize_; }
    /// Characters one element of a String register's memory can hold (S7 keeps two
    /// length bytes in front of them); 0 for other formats.
    virtual uint64_t getStringCapacity() const noexcept {
        return format_ == String ? elementStride() : 0;
    }
    /// The longest text an export sends, string-len (never above the capacity, which the
    /// file's reading makes sure of); a set keeps a longer text whole, the export cuts
    /// it. 0 for other formats.
    uint64_t getStringLimit() const noexcept {
        return std::min<uint64_t>(length_, getStringCapacity());
    }
    bool hasInputAccess() const noexcept { return accessType_ != Output; }
    bool hasOutputAccess() const noexcept { return accessType_ != Input; }
    bool isRetentive() const noexcept { return synchro_ != No; }
    bool isVolatile() const noexcept { return synchro_ == No; }
    bool isScalar() const noexcept { return dimension1_ == 1 && dimension2_ == 1; }
    bool isSingleArray() const noexcept { return dimension1_ > 1 && dimension2_ == 1; }
    bool isDoubleArray() const noexcept { return dimension2_ > 1; }
    bool isInitialized() const noexcept { return isInitialized_; }
    timeval getTimeStamp() const;

    static FormatType whichFormatType(std::string type);
    /// Nearest whole second, halves away from zero.
    static time_t getEpochDate(double date) noexcept;
    /// Local time of the whole seconds, the fraction cut off.
    static std::tm getTMDate(double date) noexcept;

    VEXLOR_REGISTER_ACCESS(Char, Int8, char, const char*, const char*)
    VEXLOR_REGISTER_ACCESS(UChar, uInt8, unsigned char, const unsigned char*, const unsigned char*)
    VEXLOR_REGISTER_ACCESS(Short, Int16, int16_t, const int16_t*, int16_t*)
    VEXLOR_REGISTER_ACCESS(UShort, uInt16, uint16_t, const uint16_t*, const uint16_t*)
    VEXLOR_REGISTER_ACCESS(Float, Float32, float, const float*, const float*)
    VEXLOR_REGISTER_ACCESS(Date, Date, double, const double*, double*)
    VEXLOR_REGISTER_ACCESS(Int8, Int8, int8_t, const int8_t*, int8_t*)
    VEXLOR_REGISTER_ACCESS(UInt8, uInt8, uint8_t, const uint8_t*, uint8_t*)
    VEXLOR_REGISTER_ACCESS(Int16, Int16, int16_t, const int16_t*, int16_t*)
    VEXLOR_REGISTER_ACCESS(UInt16, uInt16, uint16_t, const uint16_t*, uint16_t*)
    VEXLOR_REGISTER_ACCESS(Int32, Int32, int32_t, const int32_t*, int32_t*)
    VEXLOR_REGISTER_ACCESS(UInt32, uInt32, uint32_t, const uint32_t*, uint32_t*)
    VEXLOR_REGISTER_ACCESS(Int64, Int64, int64_t, const int64_t*, int64_t*)
    VEXLOR_REGISTER_ACCESS(UInt64, uInt64, uint64_t, const uint64_t*, uint64_t*)
    VEXLOR_REGISTER_ACCESS(Float32, Float32, float, const float*, float*)
    VEXLOR_REGISTER_ACCESS(Float64, Float64, double, const double*, double*)
    VEXLOR_REGISTER_ACCESS(String, String, std::string, const std::string* const*,
                           const std::string* const*)

    /// Older clients hold unsigned values in wider signed types.
    VEXLOR_REGISTER_CONVERSION(UChar, uInt8, uint8_t, short)
    VEXLOR_REGISTER_CONVERSION(UInt8, uInt8, uint8_t, short)
    VEXLOR_REGISTER_CONVERSION(UShort, uInt16, uint16_t, long)
    VEXLOR_REGISTER_CONVERSION(UInt16, uInt16, uint16_t, int32_t)
    VEXLOR_REGISTER_CONVERSION(UInt32, uInt32, uint32_t, int64_t)

    /// Raises what setValDate raises for a date the controller's encoding cannot hold:
    /// PARAM_FORMAT_TYPE_MISMATCH naming the register and the range. Dates are seconds
    /// since the epoch; 0 is the empty date, which every encoding holds.
    void requireDates(const double* dates, uint64_t n) const;

    std::string getInputValAsString(uint64_t i, uint64_t j) const;
    std::string getInputValAsString(uint64_t i) const { return getInputValAsString(i, 0); }
    std::string getInputValAsString() const { return getInputValAsString(0, 0); }
    std::string getOutputValAsString(uint64_t i, uint64_t j) const;
    std::string getOutputValAsString(uint64_t i) const { return getOutputValAsString(i, 0); }
    std::string getOutputValAsString() const { return getOutputValAsString(0, 0); }
    std::string getTimeStampAsString() const;
    void printVal() const;
    /// Bytes of a buffer (of a String register: the bytes of its texts, in element
    /// order); a missing buffer raises DATA_READ_ACCESS_TYPE_MISMATCH, as the value
    /// texts do.
    std::string dumpInputVal(bool asAsciiChar) const;
    std::string dumpOutputVal(bool asAsciiChar) const;

protected:
    /// Values in host encoding: numeric elements (sized for the host type, aligned for
    /// any of them), or one text object per element with the array of references to
    /// them that the string references hand out. A buffer of up to 16 bytes lives in
    /// the object itself: a transfer then finds a scalar next to its buffer's header.
    struct ValueBuffer {
        ValueBuffer() = default;
        ValueBuffer(const ValueBuffer&) = delete;
        ValueBuffer& operator=(const ValueBuffer&) = delete;

        template <typename T>
        T* data() const noexcept {
            return reinterpret_cast<T*>(bytes_);
        }

        uint8_t* bytes_ = nullptr;  // inline_ or heap_
        uint64_t byteCount_ = 0;
        std::unique_ptr<uint8_t[]> heap_;
        std::unique_ptr<std::string[]> texts_;
        std::unique_ptr<std::string*[]> refs_;
        alignas(16) uint8_t inline_[16] = {};
    };

    template <typename T>
    static constexpr bool isText = std::is_same_v<T, std::string>;

    Register(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);

    void setAccessType(AccessType accessType);
    void setBlockName(const std::string& blockName) { blockName_ = blockName; }
    PLC* getPLC() const;

    virtual void importValue(uint8_t* pBuffer, const timeval& ts) = 0;
    virtual void exportValue(uint8_t* pBuffer) = 0;
    virtual void importString(uint8_t* pBuffer, const timeval& ts) = 0;
    virtual void exportString(uint8_t* pBuffer) = 0;
    virtual void copyValue() = 0;
    /// How the block codec may move this register; the value buffers must stay where they
    /// are from then on.
    virtual RunOp runOp() const noexcept { return RunOp::Own; }

    template <typename T>
    T getVal(FormatType f) const;
    template <typename T>
    void setVal(FormatType f, T val);
    template <typename T>
    void getValArray(FormatType f, T* pVal, uint32_t dim) const;
    template <typename T>
    void setValArray(FormatType f, const T* pVal, uint32_t dim);
    template <typename T>
    void getValArray2D(FormatType f, T* pVal, uint32_t dim1, uint32_t dim2) const;
    template <typename T>
    void setValArray2D(FormatType f, const T* pVal, uint32_t dim1, uint32_t dim2);
    template <typename T, typename Ref>
    Ref getRefArray(FormatType f, uint32_t& dim) const;
    template <typename T, typename Ref>
    Ref getRefArray2D(FormatType f, uint32_t& dim1, uint32_t& dim2) const;
    template <typename S, typename W>
    void convGetValArray(FormatType f, W* pVal, uint32_t dim) const;
    template <typename S, typename W>
    void convSetValArray(FormatType f, const W* pVal, uint32_t dim);
    template <typename S, typename W>
    void convGetValArray2D(FormatType f, W* pVal, uint32_t dim1, uint32_t dim2) const;
    template <typename S, typename W>
    void convSetValArray2D(FormatType f, const W* pVal, uint32_t dim1, uint32_t dim2);

    /// Values a send could not carry are refused before they are set, with
    /// PARAM_FORMAT_TYPE_MISMATCH naming the register and the range: dates outside the
    /// controller's encoding, integers beyond the format's range in a conversion set.
    template <typename T>
    void requireFit(FormatType f, const T* pVal, uint64_t n) const;
    template <typename S, typename W>
    void requireInRange(const W* pVal, uint64_t n) const;
    /// Whether the controller's date encoding holds the date (whole seconds of it).
    bool dateFits(double date) const noexcept;
    [[noreturn]] void refuseValue(const std::string& what) const;

    std::string getValAsString(const ValueBuffer* pValue, uint64_t i, uint64_t j) const;
    std::string getValAsByteString(const ValueBuffer* pValue, uint64_t maxSize) const;

    /// Whole seconds of a date cut toward zero; NaN reads as 0 and values beyond 64 bits
    /// as its ends, so that no conversion is undefined.
    static int64_t wholeSeconds(double date) noexcept;
    uint64_t elementCount() const noexcept {
        return static_cast<uint64_t>(dimension1_) * dimension2_;
    }
    /// Bytes between two uInt8, Int8 or String elements in the transfer buffer; at least
    /// 1 (at least 2 for S7 strings) once the register is built.
    uint64_t elementStride() const noexcept { return memSize_ / dimension1_ / dimension2_ / size_; }
    /// The texts of the creation and transfer log records.
    std::string creationRecord() const;
    std::string receivedRecord() const;
    std::string sendingRecord() const;

    Device* theDevice_;
    std::string name_;
    AccessType accessType_{Input};
    FormatType format_{uInt8};
    uint32_t dimension1_{1};
    uint32_t dimension2_{1};
    uint64_t length_{1};
    uint64_t size_{1};
    uint64_t memSize_{0};
    uint64_t address_{0};
    SynchroType synchro_{No};
    bool isInitialized_{false};
    std::unique_ptr<ValueBuffer> pRecvValue_;
    std::unique_ptr<ValueBuffer> pSendValue_;
    std::string blockName_;
    timeval tod_{};

private:
    friend class Device;
    friend class BlockCodec;

    void checkLayout(const ElementXML& node) const;
    void checkStringRoom(const ElementXML& node, uint64_t e) const;
    [[noreturn]] void refuseLayout(const ElementXML& node, const std::string& what) const;
    std::unique_ptr<ValueBuffer> makeBuffer() const;

    /// The checks of the typed access, in their order; each returns the buffer to use.
    const ValueBuffer& readBuffer() const;
    ValueBuffer& writeBuffer();
    void requireFormat(FormatType f, bool shapeFits) const;
    void requireDimensions(bool dimensionsFit) const;
    const ValueBuffer& checkGetArray(FormatType f, uint32_t dim, bool text) const;
    ValueBuffer& checkSetArray(FormatType f, uint32_t dim, bool text);
    const ValueBuffer& checkGetArray2D(FormatType f, uint32_t dim1, uint32_t dim2, bool text) const;
    ValueBuffer& checkSetArray2D(FormatType f, uint32_t dim1, uint32_t dim2);

    template <typename T>
    static void copyOut(const ValueBuffer& b, T* pVal, uint64_t n);
    template <typename T>
    static void copyIn(ValueBuffer& b, const T* pVal, uint64_t n);

    std::string dumpVal(const ValueBuffer* pValue, bool asAsciiChar, bool stopAtZero) const;
};

#undef VEXLOR_REGISTER_ACCESS
#undef VEXLOR_REGISTER_CONVERSION

}  // namespace Vexlor

#include <vexlor/interface/equipment/RegisterAccess.h>

#endif
