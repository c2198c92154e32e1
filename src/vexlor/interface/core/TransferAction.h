#ifndef VEXLOR_INTERFACE_CORE_TRANSFERACTION_H
#define VEXLOR_INTERFACE_CORE_TRANSFERACTION_H

#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/core/PLCAction.h>

#include <cstdint>
#include <vector>

namespace Vexlor {

// The transfer of a block in one direction and protocol mode, one implementation for
// the four (their records keep the names PLCRecvBlockMode, PLCRecvDeviceMode,
// PLCSendBlockMode, PLCSendDeviceMode). In block mode the controller memory holds every
// device's copy back to back: an all-device transfer is one read or write, with one time
// stamp for all. In device mode each device has its own area: an all-device transfer
// moves the devices that hold the block one after the other through the same buffer,
// each with its own time stamp, and a failure leaves the devices before it moved and the
// rest not (a link that is not open stops the round at the first device). A connection
// that moves several areas at once (S7) moves them all in one go: each device received
// is imported with its own time stamp, in their order, and a device whose area the
// controller refuses fails alone, after the others are imported or sent.
class TransferAction final : public PLCAction {
public:
    enum class Direction { Receive, Send };

    TransferAction(Block* block, Direction direction, ProtocolMode mode);

    struct Kind;

    // The transfers of several blocks of one controller for every device, all in one
    // direction, their areas in the same requests on a connection that moves several at
    // once (one block after the other otherwise). Every block is tried and each moved as
    // its own transfer moves it; 0, or the first not-open result; the first failure
    // raises after the others are imported or sent.
    static int32_t transferTogether(const std::vector<TransferAction*>& actions,
                                    const Context& context);

private:
    int32_t executeForDevice(Connection& conn, const Context& context) override;
    int32_t executeForAllDevices(Connection& conn, const Context& context) override;

    // One device's copy at t.position, in the action's direction.
    int32_t move(Connection& conn, const Transfer& t, Device& device, const Context& context,
                 const char* detailText);
    int32_t receiveAllCopies(Connection& conn, const Context& context);
    void stageAreas();
    // This transfer's areas appended for a transfer together (a send's copies exported
    // into them), and then taken from there.
    void stageTogether(std::vector<Connection::AreaTransfer>& all, const Connection& conn,
                       const Context& context);
    void landTogether(const std::vector<Connection::AreaTransfer>& all, size_t first,
                      const Connection& conn, const Context& context);
    static int32_t inTurn(const std::vector<TransferAction*>& actions, const Context& context);
    int32_t receiveEachAtOnce(Connection& conn, const Context& context);
    int32_t sendEachAtOnce(Connection& conn, const Context& context);
    int32_t sendAllCopies(Connection& conn, const Context& context);

    const Kind& kind_;
    // The devices' areas of a transfer at once and their bytes, under the buffer lock;
    // kept from one transfer to the next.
    std::vector<Connection::AreaTransfer> areas_;
    std::vector<uint8_t> staging_;
    const bool receive_;
    const bool blockMode_;
};

}  // namespace Vexlor

#endif
