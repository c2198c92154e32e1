/*
 * Builds the receive or send action that suits a block's protocol mode and hands its ownership to
 * the caller.
 */
#include <vexlor/interface/core/PLCRecvBlockMode.h>
#include <vexlor/interface/core/PLCRecvDeviceMode.h>
#include <vexlor/interface/core/PLCSendBlockMode.h>
#include <vexlor/interface/core/PLCSendDeviceMode.h>
#include <vexlor/interface/core/TransferActions.h>

namespace Vexlor {

std::unique_ptr<Action> TransferActions::makeReceive(Block* block, ProtocolMode mode) const {
    // BlockMode is the one value tested; any other mode gets the device-mode action, here and in
    // makeSend.
    if (mode == BlockMode) return std::make_unique<PLCRecvBlockMode>(block);
    return std::make_unique<PLCRecvDeviceMode>(block);
}

std::unique_ptr<Action> TransferActions::makeSend(Block* block, ProtocolMode mode) const {
    if (mode == BlockMode) return std::make_unique<PLCSendBlockMode>(block);
    return std::make_unique<PLCSendDeviceMode>(block);
}

}  // namespace Vexlor
