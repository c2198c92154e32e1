#ifndef VEXLOR_TOOLS_VEXLOR_FAMILYRULES_H
#define VEXLOR_TOOLS_VEXLOR_FAMILYRULES_H

#include <cstdint>
#include <string>

namespace VexlorCli {

// How one controller family lays out its registers, as `vexlor new` places them:
// the bytes of each element, where an element may start and what a block rounds
// its size to. The brand, system and model words are the parameter file's.
class FamilyRules {
public:
    enum class Family { S7, Unity, Digi, TwinCAT };

    // The size, mem-size and start alignment of one register.
    struct Placement {
        uint64_t size;
        uint64_t memSize;
        uint64_t alignment;
    };

    // Raises std::invalid_argument naming the accepted words when the brand, the
    // system or the model does not belong to one family.
    FamilyRules(const std::string& brand, const std::string& system, const std::string& model);

    Family family() const noexcept { return family_; }
    bool isModbus() const noexcept { return family_ != Family::S7; }
    // The longest string one element may hold.
    uint64_t maxStringLength() const noexcept;
    // Bytes a block, and so each device's copy, is rounded up to.
    uint64_t blockAlignment(uint64_t largestRegisterAlignment) const noexcept;
    // The highest byte (exclusive) a data block or the Modbus register space reaches.
    uint64_t areaLimit() const noexcept;
    Placement place(const std::string& format, uint64_t elements, uint64_t stringLength) const;

    static uint64_t roundUp(uint64_t value, uint64_t alignment) noexcept;
    // "siemens, schneider, beckhoff, rabbit" and the like, for messages.
    static std::string brands();
    static std::string formats();
    // The bytes of one element of a numeric format or date; 0 for an unknown word.
    uint64_t elementBytes(const std::string& format) const noexcept;

private:
    uint64_t stringStride(uint64_t stringLength) const noexcept;
    uint64_t alignmentOf(uint64_t elementBytes, bool scalarByte) const noexcept;

    Family family_ = Family::S7;
    bool wideAlignment_ = false;  // Unity on M340: 4-byte numbers on 4-byte addresses
};

}  // namespace VexlorCli

#endif
