#ifndef VEXLOR_INTERFACE_EQUIPMENT_S7REGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_S7REGISTER_H

#include <vexlor/interface/equipment/BigEndianRegister.h>

namespace Vexlor {

// A register of a Siemens S7 controller: big-endian numbers, DATE_AND_TIME dates and
// S7 strings (maximum length, current length, characters).
class S7Register : public BigEndianRegister {
public:
    S7Register(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);
    ~S7Register() override = default;

    uint64_t getStringCapacity() const noexcept override;

private:
    void importString(uint8_t* pBuffer, const timeval& ts) override;
    void exportString(uint8_t* pBuffer) override;
};

}  // namespace Vexlor

#endif
