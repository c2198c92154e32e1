#ifndef VEXLOR_INTERFACE_EQUIPMENT_PARAMRANGES_H
#define VEXLOR_INTERFACE_EQUIPMENT_PARAMRANGES_H

#include <cstdint>

namespace Vexlor {

// The values a number of the parameter file may take: beyond them it would wrap or
// reach memory that is not its own. Shared by the reader and by the file checks.
struct ParamRanges {
    struct Range {
        uint64_t min;
        uint64_t max;
    };

    static constexpr Range checksum() noexcept { return {0, UINT32_MAX}; }
    // Modbus probes the controller at the base address, a byte address of the 16-bit
    // register space; other families do not use it.
    static constexpr Range baseAddress(bool modbus) noexcept {
        return {0, modbus ? UINT16_MAX : static_cast<uint64_t>(INT64_MAX)};
    }
    // A data block (S7, device mode), a device's index in a block or a byte address.
    static constexpr Range deviceAddress() noexcept { return {0, UINT16_MAX}; }
    // An S7 data block in block mode, else an offset or a byte address.
    static constexpr Range blockAddress(bool s7BlockMode) noexcept {
        return {s7BlockMode ? 1u : 0u, UINT16_MAX};
    }
    // Sizes and addresses inside a block, and dimensions: one transfer moves at most
    // 65,535 bytes, and the layout checks bound them further.
    static constexpr Range extent() noexcept { return {0, UINT16_MAX}; }
    static constexpr Range dimension() noexcept { return {0, UINT16_MAX}; }
    // An S7 string carries its maximum length in one byte, 255 meaning none.
    static constexpr Range stringLength(bool s7) noexcept { return {1, s7 ? 254u : UINT16_MAX}; }
};

}  // namespace Vexlor

#endif
