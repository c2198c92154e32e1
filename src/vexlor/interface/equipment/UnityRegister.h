#ifndef VEXLOR_INTERFACE_EQUIPMENT_UNITYREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_UNITYREGISTER_H

#include <vexlor/interface/equipment/LittleEndianRegister.h>

namespace Vexlor {

// A register of a Schneider (Unity) or Digi controller: host-order words, BCD dates,
// zero-terminated strings.
class UnityRegister : public LittleEndianRegister {
public:
    UnityRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);
    ~UnityRegister() override = default;

private:
    void importString(uint8_t* pBuffer, const timeval& ts) override;
    void exportString(uint8_t* pBuffer) override;
};

}  // namespace Vexlor

#endif
