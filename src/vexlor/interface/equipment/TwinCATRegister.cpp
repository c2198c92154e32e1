#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/TwinCATRegister.h>

namespace Vexlor {

TwinCATRegister::TwinCATRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode)
    : UnityRegister(theDevice, registerNode) {}

// The model text must read "BC9020" exactly as written in the parameter file; the
// enumeration test first keeps the text copy off every other model's path.
bool TwinCATRegister::swapsFloatHalves() const noexcept {
    if (format_ != Float32) return false;
    const PLC* plc = getPLC();
    return plc->getModelID() == BC9020 && plc->getModel() == "BC9020";
}

uint32_t TwinCATRegister::_swapl(uint32_t l) const noexcept {
    if (!swapsFloatHalves()) return PLCRegister::_swapl(l);
    const uint32_t high = _swaps(static_cast<uint16_t>(l >> 16));
    const uint32_t low = _swaps(static_cast<uint16_t>(l & 0xFFFF));
    return (high << 16) | low;
}

}  // namespace Vexlor
