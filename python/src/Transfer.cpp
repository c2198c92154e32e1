/*
 * Puts a failed transfer into words and gives strict calls a code for a controller that is not
 * enabled, whose transfer would otherwise pass as 0. describe adds failureReason's text to the
 * transfer, block and controller.
 */
#include "Transfer.h"

#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace VexlorPython {

std::string Transfer::describe(Vexlor::PLC& plc, const char* verb, const std::string& block) {
    // An empty block drops its blank as well, giving "connect on ..." with single spaces.
    std::string text = std::string(verb) + (block.empty() ? "" : " " + block) + " on " +
                       plc.getName() + " (" + plc.getIPAddress() + ")";
    if (!plc.isEnabled()) return text + ": not connected";
    const std::string reason = failureReason(plc);
    return reason.empty() ? text : text + ": " + reason;
}

int32_t Transfer::notConnectedCode(const Vexlor::PLC& plc) noexcept {
    return plc.isEnabled() ? 0 : Vexlor::COMM_NOT_CONNECTED_YET;
}

Vexlor::PLC& Transfer::plcOf(Vexlor::Device& device) noexcept { return *device.getPLC(); }

std::string Transfer::failureReason(Vexlor::PLC& plc) {
    // Only an enabled controller has its connection; asking for it would make one.
    return plc.isEnabled() ? plc.getFailureReason() : std::string();
}

}  // namespace VexlorPython
