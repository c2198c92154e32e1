#ifndef VEXLOR_INTERFACE_EQUIPMENT_LITTLEENDIANREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_LITTLEENDIANREGISTER_H

#include <vexlor/interface/equipment/PLCRegister.h>

namespace Vexlor {

// Elements of Modbus controllers, whose 16-bit words the Modbus layer has already put
// in host order: 2- and 4-byte elements go through the word swaps (identities unless
// a family replaces one), 8-byte elements are reversed.
class LittleEndianRegister : public PLCRegister {
public:
    ~LittleEndianRegister() override = default;

protected:
    LittleEndianRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);

    void swapBytesNToH(uint8_t* data, uint64_t size) override;
    void swapBytesHToN(uint8_t* data, uint64_t size) override;
    void swapElementsNToH(uint8_t* data, uint64_t count, uint64_t size) override;
    void swapElementsHToN(uint8_t* data, uint64_t count, uint64_t size) override;
    // Whether _swaps and _swapl are plain byte reversals for this register, so that
    // its 2- and 4-byte elements pass unchanged; a family that replaces one says so.
    virtual bool wordSwapsAreReversals() const noexcept { return true; }
    RunOp elementRunOp(uint64_t size) const noexcept override;

private:
    void convertElement(uint8_t* data, uint64_t size) const noexcept;
    void convertElements(uint8_t* data, uint64_t count, uint64_t size) const noexcept;
};

}  // namespace Vexlor

#endif
