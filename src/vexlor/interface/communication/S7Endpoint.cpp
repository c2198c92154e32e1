#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/S7Endpoint.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <string>

namespace Vexlor {

int S7Endpoint::rackOf(const LinkPeer* plc) noexcept {
    const int rack = plc->getConfiguration().getS7Rack();
    return rack == ClusterConfig::fromModel ? 0 : rack;
}

int S7Endpoint::slotOf(const LinkPeer* plc) noexcept {
    const int slot = plc->getConfiguration().getS7Slot();
    if (slot != ClusterConfig::fromModel) return slot;
    switch (plc->getModelID()) {
        case S7400:
            return 3;
        case S71200:
        case S71500:
            return 1;
        default:  // ET200S, S7300 and every other model
            return 2;
    }
}

void S7Endpoint::checkTransfer(const LinkPeer* plc, uint64_t address, uint64_t offset,
                               uint64_t size) {
    // Snap7's client never returns from a data-block request of 65,536 bytes or more.
    if (size > maxTransferSize)
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              "an S7 transfer of " + std::to_string(size) +
                                  " bytes exceeds the data-block limit of " +
                                  std::to_string(maxTransferSize) + " bytes (DB" +
                                  std::to_string(address) + ", " + plc->getName() + ")");
    // A larger number would silently address another block or byte: the request holds
    // the block in 16 bits and the bit address in 24.
    const uint64_t last = size == 0 ? offset : offset + size - 1;
    if (address > 65535 || offset > maxByteAddress || last > maxByteAddress)
        throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                              "S7 data block " + std::to_string(address) + " offset " +
                                  std::to_string(offset) + " is out of range on " + plc->getName());
}

}  // namespace Vexlor
