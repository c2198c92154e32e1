#ifndef VEXLOR_INTERFACE_EQUIPMENT_DEVICE_H
#define VEXLOR_INTERFACE_EQUIPMENT_DEVICE_H

#include <sys/time.h>
#include <vexlor/interface/equipment/BlockCodec.h>
#include <vexlor/interface/equipment/MemoryArea.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vexlor {

class Block;
class Context;
class PLC;
class Register;

using registerVectorType = std::vector<std::pair<std::string, std::unique_ptr<Register>>>;
using registerListType = std::vector<Register*>;
using blockRegisterMapType = std::map<std::string, registerListType>;

/// One instance of a design class on a controller. It owns the registers of every
/// block of its class and moves them in and out of a block's transfer buffer.
///
/// Threads: send, recv and their raising forms from any client thread, several at once;
/// getRegister, the lists and getBlockArea from any thread; copyInToOut only while no
/// transfer of the block runs.
class VEXLOR_API Device {
public:
    PLC* getPLC() const noexcept { return thePLC_; }
    std::string getLabel() const { return label_; }
    Register* getRegister(const std::string& registerName) const;
    const registerListType& getRegisterCollection(const std::string& blockName) const;
    std::string getRegisterList() const;
    void copyInToOut(const std::string& blockName);
    bool hasBlock(const std::string& blockName) const noexcept {
        return blockRegisterMap_.count(blockName) != 0;
    }
    /// The `address` of the device's Instance: its index in every block (block mode)
    /// or its memory area (device mode).
    const uint64_t& getAddress() const noexcept { return address_; }
    /// "element Instance at line 12 of F": where the file declares the device.
    const std::string& where() const noexcept { return where_; }
    /// Where this device's copy of a block lies in controller memory, as a one-device
    /// transfer of the block without a custom window moves it. Raises as the transfer
    /// would: PARAM_UNKNOWN_BLOCK_NAME, PARAM_ACCESS_TYPE_MISMATCH.
    MemoryArea getBlockArea(const std::string& blockName, AccessType accessType) const;

    /// One-device transfers of a block; 0, or the code of the failure.
    int32_t send(const std::string& blockName);
    int32_t recv(const std::string& blockName);
    /// The same transfers raising their failure as a VexlorException with its code and
    /// text; they return COMM_NOT_CONNECTED_YET when an enabled link is not open and
    /// nothing moved, 0 otherwise.
    int32_t sendOrRaise(const std::string& blockName);
    int32_t recvOrRaise(const std::string& blockName);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// Reserved to the library: the transfer actions move a device's copy of a block
    /// through its buffer with these (VEXLOR_INTERNAL, not in the shared library).
    VEXLOR_INTERNAL void importRegisters(Block* pBlock, uint8_t* pBuffer, const timeval& ts,
                                         const Context* pContext);
    VEXLOR_INTERNAL void exportRegisters(Block* pBlock, uint8_t* pBuffer, const Context* pContext);
    /// Copies the received values of the block's master registers to their values to send.
    VEXLOR_INTERNAL void keepMasterRegisters(const std::string& blockName);
    /// Bytes from the start of the device's copy of a block to the end of its farthest
    /// register: what the block's mem-size must hold.
    VEXLOR_INTERNAL uint64_t blockExtent(const std::string& blockName) const;
    /// PARAM_UNKNOWN_BLOCK_NAME naming the block, this device and its controller, unless
    /// the device holds the block.
    VEXLOR_INTERNAL void requireBlock(const std::string& blockName) const;

private:
    friend class PLC;
    friend struct std::default_delete<Device>;
    /// Built from its Instance element and the Block elements of its class.
    Device(PLC* thePLC, const ElementXML& instanceNode,
           const std::vector<const ElementXML*>& blockNodes);
    virtual ~Device();

    std::unique_ptr<Register> instantiateRegister(const std::shared_ptr<ElementXML>& registerNode);
    void instantiateRegisters(const std::string& blockName, AccessType accessType,
                              const std::vector<std::shared_ptr<ElementXML>>& registerNodes);
    void checkRegisterSize(const Register& reg, const std::string& blockName,
                           const ElementXML& registerNode) const;
    void checkRegisterArea(const Register& reg, const std::string& blockName,
                           const ElementXML& blockNode, const ElementXML& registerNode) const;
    Block* getBlock(const std::string& blockName, AccessType accessType) const;
    const BlockCodec& getCodec(const std::string& blockName) const;
    /// PARAM_UNKNOWN_BLOCK_NAME naming the block, this device and its controller.
    [[noreturn]] void refuseBlock(const std::string& blockName) const;

    PLC* thePLC_;
    std::string label_;
    std::string where_;
    uint64_t address_{0};
    registerVectorType registerCol_;
    blockRegisterMapType blockRegisterMap_;
    std::map<std::string, BlockCodec> codecs_;  // per block, made with its registers
};

}  // namespace Vexlor

#endif
