/*
 * Sizes the transfer buffer of a controller block for one direction and checks that devices fit in
 * it. Construction derives the size from the block's mem-size and, in block mode, from the number
 * of devices the controller holds at that moment, then allocates the buffer and installs the
 * receive or send action. Devices are checked later against that fixed size, and a layout that
 * does not fit ends in a VexlorException.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/ActionFactory.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <string>

namespace Vexlor {

// The size is computed after the Block base is built, because computeBufferSize reads the
// mem-size, name and controller through it. If it throws, no buffer has been allocated yet.
PLCBlock::PLCBlock(PLC* thePLC, const ElementXML& blockNode, AccessType accessType, AccessType side,
                   const ActionFactory& actions)
    : Block(thePLC, blockNode, accessType), bufferSize_(computeBufferSize(blockNode)) {
    allocateBuffer(bufferSize_);
    const bool input = side == Input;
    logCreation(input ? "Input" : "Output", bufferSize_);
    const ProtocolMode mode = thePLC->getProtocolID();
    installAction(input ? actions.makeReceive(this, mode) : actions.makeSend(this, mode));
}

PLCBlock::~PLCBlock() { freeBuffer(); }

uint64_t PLCBlock::computeBufferSize(const ElementXML& blockNode) const {
    const PLC& plc = *getPLC();
    const uint64_t copies =
        plc.getProtocolID() == BlockMode ? static_cast<uint64_t>(plc.getDeviceMap().size()) : 1;
    // With a mem-size of 20000 the limit is 65535 / 20000 = 3 copies: three devices give a
    // 60000-byte buffer, a fourth throws. A zero mem-size skips the division and gives size 0.
    const uint64_t memSize = getMemSize();
    // Compared by division: a huge mem-size must not wrap the product.
    if (memSize != 0 && copies > maxBufferSize / memSize)
        throw VexlorException(
            VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
            std::to_string(maxBufferSize) + " (block " + getName() + " of controller " +
                plc.getName() + ": " + std::to_string(copies) + " x mem-size " +
                std::to_string(memSize) + " bytes is more than one transfer can move; " +
                blockNode.where() + ")");
    return memSize * copies;
}

void PLCBlock::checkDeviceRoom(const Device& device) const {
    if (!device.hasBlock(getName())) return;
    // A device of another class may name this block with registers of its own.
    const uint64_t extent = device.blockExtent(getName());
    if (extent > getMemSize())
        refuseDevice(device, "registers that end at byte " + std::to_string(extent));
    // The device address is the zero-based index of its copy: a 300-byte buffer with mem-size 100
    // holds 3 copies, so addresses 0 to 2 pass and 3 is refused. The zero test protects the
    // divisions.
    const bool blockMode = getPLC()->getProtocolID() == BlockMode;
    // The buffer was sized when the block was built, by the devices of its class and of
    // the classes before it.
    if (blockMode && getMemSize() != 0 && device.getAddress() >= bufferSize_ / getMemSize())
        refuseDevice(device, "no room for its copy at address " +
                                 std::to_string(device.getAddress()) + ": the buffer holds " +
                                 std::to_string(bufferSize_ / getMemSize()) +
                                 " copies, one per device of its class and of the classes "
                                 "before it; give the device a lower address or put its class "
                                 "later in the file");
}

void PLCBlock::refuseDevice(const Device& device, const std::string& what) const {
    throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                          std::to_string(bufferSize_) + " (block " + getName() + " of mem-size " +
                              std::to_string(getMemSize()) + ", controller " + getPLC()->getName() +
                              ": device " + device.getLabel() + " has " + what + "; " +
                              device.where() + ")");
}

}  // namespace Vexlor
