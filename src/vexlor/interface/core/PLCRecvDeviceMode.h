#ifndef VEXLOR_INTERFACE_CORE_PLCRECVDEVICEMODE_H
#define VEXLOR_INTERFACE_CORE_PLCRECVDEVICEMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Read and import of an input block that sits inside each device's own memory
// area: one read and one time stamp per device.
class PLCRecvDeviceMode : public PLCAction {
public:
    explicit PLCRecvDeviceMode(Block* block);

private:
    int32_t executeForDevice(Connection& conn, const Context& context) override;
    int32_t executeForAllDevices(Connection& conn, const Context& context) override;
};

}  // namespace Vexlor

#endif
