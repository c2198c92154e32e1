#ifndef VEXLOR_INTERFACE_EQUIPMENT_BIGENDIANREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_BIGENDIANREGISTER_H

#include <vexlor/interface/equipment/PLCRegister.h>

namespace Vexlor {

// Elements stored most significant byte first, as S7 controllers keep them.
class BigEndianRegister : public PLCRegister {
public:
    ~BigEndianRegister() override = default;

protected:
    BigEndianRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);

    void swapBytesNToH(uint8_t* data, uint64_t size) override;
    void swapBytesHToN(uint8_t* data, uint64_t size) override;
    RunOp elementRunOp(uint64_t size) const noexcept override;
};

}  // namespace Vexlor

#endif
