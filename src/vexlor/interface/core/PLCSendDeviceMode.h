#ifndef VEXLOR_INTERFACE_CORE_PLCSENDDEVICEMODE_H
#define VEXLOR_INTERFACE_CORE_PLCSENDDEVICEMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Export and write of an output block that sits inside each device's own memory
// area: one write per device, through the one-device buffer.
class PLCSendDeviceMode : public PLCAction {
public:
    explicit PLCSendDeviceMode(Block* block);

private:
    int32_t executeForDevice(Connection& conn, const Context& context) override;
    int32_t executeForAllDevices(Connection& conn, const Context& context) override;
};

}  // namespace Vexlor

#endif
