#ifndef VEXLOR_INTERFACE_CORE_PLCSENDBLOCKMODE_H
#define VEXLOR_INTERFACE_CORE_PLCSENDBLOCKMODE_H

#include <vexlor/interface/core/PLCAction.h>

namespace Vexlor {

// Export and write of an output block whose controller memory holds every device's
// copy back to back: one write for all devices.
class PLCSendBlockMode : public PLCAction {
public:
    explicit PLCSendBlockMode(Block* block);

private:
    int32_t executeForDevice(Connection& conn, const Context& context) override;
    int32_t executeForAllDevices(Connection& conn, const Context& context) override;
};

}  // namespace Vexlor

#endif
