#ifndef VEXLOR_TOOLS_VEXLOR_PARAMFILEWRITER_H
#define VEXLOR_TOOLS_VEXLOR_PARAMFILEWRITER_H

#include <vexlor/interface/equipment/FamilyRules.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Layout.h"

namespace VexlorCli {

using Vexlor::FamilyRules;

// The parameter file of a layout: every register placed with its family's alignment,
// each block's size and mem-size, the blocks' and devices' addresses, a header class
// whose device holds _checksum, and the checksum: the CRC-32 of the VEXLOR-Mapping
// element's text as written, so the same layout always gives the same number.
class ParamFileWriter {
public:
    // Raises std::runtime_error when the layout does not fit the controller.
    ParamFileWriter(const Layout& layout, const std::string& toolVersion);

    // The whole file; `date` is used when the layout gives none.
    std::string text(const std::string& date) const;
    uint32_t checksum() const noexcept { return checksum_; }

    // CRC-32 of IEEE 802.3 (zlib's crc32).
    static uint32_t crc32(const std::string& bytes) noexcept;

private:
    struct PlacedRegister {
        const Layout::Register* source;
        FamilyRules::Placement placement;
        uint64_t address;
    };
    struct PlacedBlock {
        const Layout::Block* source;
        std::vector<PlacedRegister> registers;
        uint64_t size = 0;
        uint64_t memSize = 0;
        uint64_t address = 0;
        uint64_t alignment = 2;  // of the block's start and of each copy
    };
    struct PlacedDevice {
        std::string label;
        uint64_t address;
    };
    struct PlacedClass {
        const Layout::Class* source;
        std::vector<PlacedBlock> blocks;
        std::vector<PlacedDevice> devices;
        uint64_t deviceMemory = 0;  // device mode: one device's area
    };

    PlacedBlock placeBlock(const Layout::Block& block) const;
    void placeBlockMode();
    void placeDeviceMode();
    void requireWithin(uint64_t end, const std::string& what) const;
    std::string mappingText() const;

    const Layout& layout_;
    FamilyRules rules_;
    std::string toolVersion_;
    Layout::Class header_;
    std::vector<PlacedClass> classes_;
    uint64_t usedMemory_ = 0;
    uint32_t checksum_ = 0;
};

}  // namespace VexlorCli

#endif
