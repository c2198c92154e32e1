#ifndef VEXLOR_INTERFACE_EQUIPMENT_TWINCATREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_TWINCATREGISTER_H

#include <vexlor/interface/equipment/UnityRegister.h>

namespace Vexlor {

// A register of a Beckhoff controller: the Unity layout, 4-byte dates, and on the
// BC9020 model Float32 values with their 16-bit halves in the other order.
class TwinCATRegister : public UnityRegister {
public:
    TwinCATRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);
    ~TwinCATRegister() override = default;

protected:
    uint32_t _swapl(uint32_t l) const noexcept override;
    bool wordSwapsAreReversals() const noexcept override { return !swapsFloatHalves(); }

private:
    bool swapsFloatHalves() const noexcept;
};

}  // namespace Vexlor

#endif
