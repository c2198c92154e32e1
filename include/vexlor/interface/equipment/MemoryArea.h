#ifndef VEXLOR_INTERFACE_EQUIPMENT_MEMORYAREA_H
#define VEXLOR_INTERFACE_EQUIPMENT_MEMORYAREA_H

#include <cstdint>

namespace Vexlor {

/// A piece of controller memory as a transfer addresses it: for S7 the data-block
/// number and the byte offset in it, for Modbus two byte addresses that add up.
struct MemoryArea {
    uint64_t area;
    uint64_t offset;
    uint64_t length;
};

}  // namespace Vexlor

#endif
