#ifndef VEXLOR_INTERFACE_CORE_PLCRECVDEVICEMODE_H
#define VEXLOR_INTERFACE_CORE_PLCRECVDEVICEMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Read and import of an input block that sits inside each device's own memory
// area: one read and one time stamp per device.
class PLCRecvDeviceMode : public PLCAction {
public:
    explicit PLCRecvDeviceMode(Block* block);
    ~PLCRecvDeviceMode() override;

    int32_t execute(const Context* pContext) override;

private:
    int32_t executeForDevice(Connection& conn, const Context& context);
    int32_t executeForAllDevices(Connection& conn, const Context& context);
};

}  // namespace Vexlor

#endif
