#ifndef VEXLOR_INTERFACE_CORE_PLCSENDDEVICEMODE_H
#define VEXLOR_INTERFACE_CORE_PLCSENDDEVICEMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Export and write of an output block that sits inside each device's own memory
// area: one write per device, through the one-device buffer.
class PLCSendDeviceMode : public PLCAction {
public:
    explicit PLCSendDeviceMode(Block* block);
    ~PLCSendDeviceMode() override;

    int32_t execute(const Context* pContext) override;

private:
    int32_t executeForDevice(Connection& conn, const Context& context);
    int32_t executeForAllDevices(Connection& conn, const Context& context);
};

}  // namespace Vexlor

#endif
