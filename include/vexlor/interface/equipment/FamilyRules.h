#ifndef VEXLOR_INTERFACE_EQUIPMENT_FAMILYRULES_H
#define VEXLOR_INTERFACE_EQUIPMENT_FAMILYRULES_H

#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/utility/Export.h>

#include <cstdint>
#include <string>

namespace Vexlor {

/// The controller families and the words a parameter file names them by, in one table
/// that the library, `vexlor check`, `vexlor new` and the simulator all read: which
/// brand, system and model belong together, the protocol and byte order of each, and
/// how a family lays out its registers (the bytes of each element, where an element may
/// start, what a block rounds its size to). Words are the file's, lower-cased.
///
/// Threads: the table is constant; every call is safe from any thread.
class VEXLOR_API FamilyRules {
public:
    enum class Family { S7, Unity, Digi, TwinCAT, NI };

    /// The size, mem-size and start alignment of one register.
    struct Placement {
        uint64_t size;
        uint64_t memSize;
        uint64_t alignment;
    };

    /// Raises std::invalid_argument naming the accepted words when the brand, the
    /// system or the model does not belong to one family whose layout is known (every
    /// family but NI's, whose variables are no memory).
    FamilyRules(const std::string& brand, const std::string& system, const std::string& model);

    /// The words of the file to their values; VexlorException with
    /// DATA_UNKNOWN_PLC_MANUFACTURER, DATA_UNKNOWN_PLC_SYSTEM or DATA_UNKNOWN_PLC_MODEL
    /// for another word (any letter case is taken).
    static PLCBrand brandOf(std::string brand);
    static PLCSystem systemOf(std::string system);
    static PLCModel modelOf(std::string model);
    static ProtocolType protocolOf(std::string system);
    /// Whether the family keeps numbers most significant byte first (Siemens).
    static bool isBigEndian(PLCBrand brand) noexcept { return brand == Siemens; }
    /// "siemens, schneider, ...": the words of the file, for messages.
    static std::string brandWords();
    static std::string systemWords();
    static std::string modelWords();

    Family family() const noexcept { return family_; }
    bool isModbus() const noexcept { return family_ != Family::S7; }
    /// The longest string one element may hold.
    uint64_t maxStringLength() const noexcept;
    /// Bytes a block, and so each device's copy, is rounded up to.
    uint64_t blockAlignment(uint64_t largestRegisterAlignment) const noexcept;
    /// The highest byte (exclusive) a data block or the Modbus register space reaches.
    uint64_t areaLimit() const noexcept;
    Placement place(const std::string& format, uint64_t elements, uint64_t stringLength) const;

    static uint64_t roundUp(uint64_t value, uint64_t alignment) noexcept;
    /// The brands whose layout is known ("siemens, schneider, rabbit, beckhoff").
    static std::string brands();
    static std::string formats();
    /// The bytes of one element of a numeric format or date; 0 for an unknown word.
    uint64_t elementBytes(const std::string& format) const noexcept;

private:
    uint64_t stringStride(uint64_t stringLength) const noexcept;
    uint64_t alignmentOf(uint64_t elementBytes, bool scalarByte) const noexcept;

    Family family_ = Family::S7;
    bool wideAlignment_ = false;  // Unity on M340: 4-byte numbers on 4-byte addresses
};

}  // namespace Vexlor

#endif
