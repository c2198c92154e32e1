#ifndef VEXLOR_INTERFACE_CORE_PLCRECVBLOCKMODE_H
#define VEXLOR_INTERFACE_CORE_PLCRECVBLOCKMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Read and import of an input block whose controller memory holds every device's
// copy back to back: one read for all devices, one time stamp for all.
class PLCRecvBlockMode : public PLCAction {
public:
    explicit PLCRecvBlockMode(Block* block);

private:
    int32_t executeForDevice(Connection& conn, const Context& context) override;
    int32_t executeForAllDevices(Connection& conn, const Context& context) override;
};

}  // namespace Vexlor

#endif
