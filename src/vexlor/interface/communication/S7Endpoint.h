#ifndef VEXLOR_INTERFACE_COMMUNICATION_S7ENDPOINT_H
#define VEXLOR_INTERFACE_COMMUNICATION_S7ENDPOINT_H

#include <cstdint>

namespace Vexlor {

class LinkPeer;

// Where an S7 controller's CPU is and what one data-block transfer may address, the
// same for every S7 engine.
class S7Endpoint {
public:
    // The design's rack and slot, or the model's table where the design gives none.
    static int rackOf(const LinkPeer* plc) noexcept;
    static int slotOf(const LinkPeer* plc) noexcept;

    // The largest transfer one data-block request sequence can carry.
    static constexpr uint64_t maxTransferSize = 65535;
    // Requests address bits in 24 bits: the last byte one can reach.
    static constexpr uint64_t maxByteAddress = 0x1FFFFF;

    // Raises for a transfer no request can carry: PARAM_EXCEEDED_BLOCK_SIZE past
    // maxTransferSize, UNEXPECTED_ERROR for a block or byte no request can address.
    static void checkTransfer(const LinkPeer* plc, uint64_t address, uint64_t offset,
                              uint64_t size);

    S7Endpoint() = delete;
};

}  // namespace Vexlor

#endif
