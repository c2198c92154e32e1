#ifndef VEXLOR_INTERFACE_EQUIPMENT_PLCBLOCK_H
#define VEXLOR_INTERFACE_EQUIPMENT_PLCBLOCK_H

#include <vexlor/interface/equipment/Block.h>

#include <cstdint>
#include <string>

namespace Vexlor {

class ActionFactory;
class Device;

// A block with its transfer buffer: one device's copy in device mode, every device's
// copy back to back in block mode. The buffer is sized once and never resized. One
// object per direction: the side Input reads from the controller ("read-only", or the
// read side of "read-write") and its action receives; the side Output writes and its
// action sends.
class PLCBlock final : public Block {
public:
    PLCBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType, AccessType side,
             const ActionFactory& actions);
    ~PLCBlock() override;

    uint64_t getBufferSize() const noexcept { return bufferSize_; }

    // Refuses a layout in which a device holding this block has registers beyond its
    // mem-size, or, in block mode, no room for its copy in the buffer. The controller
    // calls it for each device once all devices exist.
    void checkDeviceRoom(const Device& device) const;

    // Largest buffer either protocol moves in one transfer: an S7 data block holds at
    // most 65,535 bytes (and Snap7 cannot move more), the Modbus layer counts bytes
    // in 16 bits.
    static constexpr uint64_t maxBufferSize = 65535;

private:
    uint64_t computeBufferSize(const ElementXML& blockNode) const;
    [[noreturn]] void refuseDevice(const Device& device, const std::string& what) const;

    uint64_t bufferSize_;
};

}  // namespace Vexlor

#endif
