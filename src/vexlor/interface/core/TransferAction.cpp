/*
 * Moves a block's data between the controller and the registers of the devices that hold it, for
 * both directions and both protocol modes. A receive reads first and then imports into the
 * devices; a send exports first and then writes. Block mode moves the whole buffer at once, while
 * device mode moves one area per device, either in turn or, where the connection can, all in one
 * call through staging_. transferTogether() extends that single call to several actions: it locks
 * their buffers, stages their areas in one list, transfers the list and lets each action land its
 * own part.
 */
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/core/TransferAction.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <memory>

namespace Vexlor {

// The records of each direction and mode, as they stand in logs that users read.
struct TransferAction::Kind {
    PLCAction::Texts texts;
    const char* oneDevice;   // before the label of a one-device transfer
    // Null in block mode, whose paths return before any statement that streams it; streaming a
    // null text is undefined.
    const char* eachDevice;  // device mode: before the label of each device of a round
};

namespace {

using Kind = TransferAction::Kind;

const Kind recvBlockMode{
    {"Action PLCRecvBlockMode (create): ", "Action PLCRecvBlockMode (delete): ",
     "RecvAction (execute/ BlockMode)", true},
    // Nothing stands between the colon and ", device: " in this record.
    "RecvAction (execute/ BlockMode): , device: ",
    nullptr};
const Kind recvDeviceMode{
    {"Action PLCRecvDeviceMode (create): ", "Action PLCRecvDeviceMode (delete): ",
     "RecvAction (execute/ DeviceMode) failed", false},
    "RecvAction (execute/ DeviceMode): device: ",
    "RecvAction (execute/ DeviceMode): device: "};
const Kind sendBlockMode{
    {"Action PLCSendBlockMode (constructor): ", "Action PLCSendBlockMode (destructor): ",
     "SendAction (execute/ BlockMode)", true},
    "SendAction (execute/ BlockMode): device: ",
    nullptr};
// A round's records have two blanks after the colon, unlike the one-device record.
const Kind sendDeviceMode{
    {"Action PLCSendDeviceMode (constructor): ", "Action PLCSendDeviceMode (delete): ",
     "SendAction (execute/ DeviceMode) failed", false},
    "SendAction (execute/ DeviceMode): device: ",
    "SendAction (execute/ DeviceMode):  device: "};

// A mode other than BlockMode counts as device mode, just as in the constructor's blockMode_. The
// records live as long as the program, so the reference stays valid.
const Kind& kindOf(TransferAction::Direction direction, ProtocolMode mode) {
    const bool blockMode = mode == BlockMode;
    if (direction == TransferAction::Direction::Receive)
        return blockMode ? recvBlockMode : recvDeviceMode;
    return blockMode ? sendBlockMode : sendDeviceMode;
}

}  // namespace

TransferAction::TransferAction(Block* block, Direction direction, ProtocolMode mode)
    : PLCAction(block, kindOf(direction, mode).texts),
      kind_(kindOf(direction, mode)),
      receive_(direction == Direction::Receive),
      blockMode_(mode == BlockMode) {}

// The context must name a device, as the pointer is dereferenced unchecked.
int32_t TransferAction::executeForDevice(Connection& conn, const Context& context) {
    Device& device = *context.getDevice();
    const Transfer t = blockMode_ ? blockModeOneDevice(device) : deviceModeOneDevice(device);
    return move(conn, t, device, context, kind_.oneDevice);
}

int32_t TransferAction::executeForAllDevices(Connection& conn, const Context& context) {
    refuseCustomWindow();
    if (blockMode_)
        return receive_ ? receiveAllCopies(conn, context) : sendAllCopies(conn, context);
    // Block mode has returned by now. A single holder gains nothing from staging and takes the
    // plain path below.
    if (conn.readsAreasAtOnce() && block().getHolders().size() > 1)
        return receive_ ? receiveEachAtOnce(conn, context) : sendEachAtOnce(conn, context);
    for (Device* holder : block().getHolders()) {
        const int32_t err =
            move(conn, deviceModeOfDevice(*holder), *holder, context, kind_.eachDevice);
        // The round ends at the first error code: if the second of three devices fails, the first
        // has been moved and the third is not tried.
        if (err != 0) return err;
    }
    return 0;
}

// Ends in the same two base operations for both modes; only the Transfer and the log text differ.
int32_t TransferAction::move(Connection& conn, const Transfer& t, Device& device,
                             const Context& context, const char* detailText) {
    if (receive_) return receiveAndImport(conn, t, device, context, detailText);
    return exportAndSend(conn, t, device, context, detailText);
}

// One read for the whole buffer, then one time stamp for the imports of the devices
// that hold the block.
int32_t TransferAction::receiveAllCopies(Connection& conn, const Context& context) {
    const std::vector<Device*>& devices = block().getHolders();
    VEXLOR_LOG_WHEN(conn.isEnabled() && Log::inStderr(RECV), Log(RECV).getLog())
        << "RecvAction (execute/ BlockMode): " << block().getName() << ", " << devices.size()
        << " device(s)";
    return receiveAndImport(conn, blockModeAllDevices(), [&](const timeval& ts) {
        for (Device* device : devices)
            device->importRegisters(&block(), blockModeCopy(*device), ts, &context);
    });
}

// Each device's area of the block and its place in staging_; under the buffer lock.
void TransferAction::stageAreas() {
    areas_.clear();
    size_t total = 0;
    for (const Device* holder : block().getHolders()) {
        const Transfer t = deviceModeOfDevice(*holder);
        areas_.push_back({t.area, t.offset, t.length, nullptr});
        total += t.length;
    }
    // Addresses are handed out only after the resize, which may move the storage. Lengths of 10, 4
    // and 6 give a total of 20 and places at 0, 10 and 14. The next staging can invalidate them,
    // so the buffer lock must be held for as long as they are used.
    staging_.resize(total);
    uint8_t* at = staging_.data();
    for (Connection::AreaTransfer& area : areas_) {
        area.bytes = at;
        at += area.size;
    }
}

int32_t TransferAction::receiveEachAtOnce(Connection& conn, const Context& context) {
    const std::vector<Device*>& holders = block().getHolders();
    // Held until the method returns, because the imports read straight from staging_.
    const Lock buffer(bufferMutex());
    stageAreas();
    std::exception_ptr failure;
    const int32_t err = conn.readAreas(&plc(), areas_, failure);
    if (err != 0) return err;
    // areas_ was filled in holder order, so index i names the same device in both lists.
    for (size_t i = 0; i < holders.size(); ++i) {
        // An area that did not arrive is skipped, so its device keeps its registers instead of
        // importing stale bytes.
        if (!areas_[i].done) continue;
        VEXLOR_LOG_WHEN(conn.isEnabled() && Log::inStderr(RECV), Log(RECV).getLog())
            << kind_.eachDevice << holders[i]->getLabel() << ", block: " << block().getName();
        // Each device gets its own time stamp here, unlike block mode, where one stamp serves them
        // all.
        holders[i]->importRegisters(&block(), areas_[i].bytes, now(), &context);
    }
    // Raised only after the imports, so one refused area does not cost the other devices their
    // data.
    if (failure) std::rethrow_exception(failure);
    if (conn.isConnected()) logRecvDone();
    return 0;
}

// Every device exports into its own place, then the areas go out at once; a device whose
// area the controller refuses fails alone.
int32_t TransferAction::sendEachAtOnce(Connection& conn, const Context& context) {
    const std::vector<Device*>& holders = block().getHolders();
    std::exception_ptr failure;
    int32_t err = 0;
    {
        // The lock covers staging, export and write, as writeAreas() reads from staging_; it is
        // released before the outcome is raised or logged.
        const Lock buffer(bufferMutex());
        stageAreas();
        // A disabled connection exports nothing and logs no device.
        for (size_t i = 0; i < holders.size() && conn.isEnabled(); ++i) {
            VEXLOR_LOG(SEND) << kind_.eachDevice << holders[i]->getLabel()
                             << ", block: " << block().getName();
            holders[i]->exportRegisters(&block(), areas_[i].bytes, &context);
        }
        err = conn.writeAreas(&plc(), areas_, failure);
    }
    if (failure) std::rethrow_exception(failure);
    if (err == 0) logSendDone(conn);
    return err;
}

// Connection, controller and direction are taken from the first action, so all actions in the list
// must share them. A single action, or a connection that cannot move areas at once, goes through
// inTurn().
int32_t TransferAction::transferTogether(const std::vector<TransferAction*>& actions,
                                         const Context& context) {
    if (actions.empty()) return 0;
    Connection& conn = actions.front()->connection();
    if (actions.size() < 2 || !conn.readsAreasAtOnce()) return inTurn(actions, context);
    for (const TransferAction* action : actions) action->refuseCustomWindow();
    // Every buffer locked, in one order whoever asks.
    std::vector<TransferAction*> order(actions);
    // Sorting by address gives callers that pass the same actions in different orders one lock
    // sequence, so they cannot block each other crosswise. Dropping duplicates keeps an action
    // listed twice from locking its mutex twice. The caller's own order stays in `actions` for
    // staging and landing.
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // The locks last until the return, past landing, because the gathered areas point into the
    // actions' buffers.
    std::vector<std::unique_ptr<Lock>> locks;
    for (TransferAction* action : order)
        locks.push_back(std::make_unique<Lock>(action->bufferMutex()));
    std::vector<Connection::AreaTransfer> all;
    // Where each action's areas begin in `all`. Actions with 3, 1 and 2 areas start at 0, 3 and 4.
    std::vector<size_t> firsts;
    for (TransferAction* action : actions) {
        firsts.push_back(all.size());
        action->stageTogether(all, conn, context);
    }
    const bool receive = actions.front()->receive_;
    std::exception_ptr failure;
    const int32_t err = receive ? conn.readAreas(&actions.front()->plc(), all, failure)
                                : conn.writeAreas(&actions.front()->plc(), all, failure);
    if (err != 0) return err;
    for (size_t i = 0; i < actions.size(); ++i)
        actions[i]->landTogether(all, firsts[i], conn, context);
    // Every action has landed what arrived before the failure is raised.
    if (failure) std::rethrow_exception(failure);
    return 0;
}

// Each block's own transfer, every one tried: the first failure is raised after the rest.
int32_t TransferAction::inTurn(const std::vector<TransferAction*>& actions,
                               const Context& context) {
    // An exception outranks an error code. Without one, the first non-zero code is returned:
    // results 0, 5 and 7 give 5. Exceptions that are not a VexlorException leave at once and end
    // the round.
    std::exception_ptr failure;
    int32_t first = 0;
    for (TransferAction* action : actions) {
        try {
            const int32_t err = action->execute(&context);
            if (first == 0) first = err;
        } catch (const VexlorException&) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return first;
}

// A send's copies are exported first, on an enabled connection only.
void TransferAction::stageTogether(std::vector<Connection::AreaTransfer>& all,
                                   const Connection& conn, const Context& context) {
    const std::vector<Device*>& holders = block().getHolders();
    if (blockMode_) {
        if (!receive_ && conn.isEnabled())
            for (Device* device : holders)
                device->exportRegisters(&block(), blockModeCopy(*device), &context);
        // One area stands for all devices and points into the block's own buffer, so staging_ is
        // not needed.
        const Transfer t = blockModeAllDevices();
        all.push_back({t.area, t.offset, t.length, t.position});
        return;
    }
    stageAreas();
    for (size_t i = 0; i < holders.size() && !receive_ && conn.isEnabled(); ++i) {
        VEXLOR_LOG(SEND) << kind_.eachDevice << holders[i]->getLabel()
                         << ", block: " << block().getName();
        holders[i]->exportRegisters(&block(), areas_[i].bytes, &context);
    }
    // These are copies of the records, though their bytes still lie in staging_. The transfer
    // marks `done` in the gathered list and not in areas_, which is why landTogether() reads the
    // list.
    all.insert(all.end(), areas_.begin(), areas_.end());
}

// A receive's devices imported from what arrived; a send's done once its areas went.
void TransferAction::landTogether(const std::vector<Connection::AreaTransfer>& all, size_t first,
                                  const Connection& conn, const Context& context) {
    const std::vector<Device*>& holders = block().getHolders();
    // Must match what stageTogether() added: one area in block mode, one per holder in device
    // mode.
    const size_t count = blockMode_ ? 1 : holders.size();
    if (!receive_) {
        for (size_t i = 0; i < count; ++i)
            if (!all[first + i].done) return;
        logSendDone(conn);
        return;
    }
    if (blockMode_) {
        // The single flag decides for every device, as they all share the one read.
        if (!all[first].done) return;
        const timeval ts = now();
        for (Device* device : holders)
            device->importRegisters(&block(), blockModeCopy(*device), ts, &context);
    } else {
        for (size_t i = 0; i < holders.size(); ++i) {
            // Only the device whose area is missing is passed over; the others still import.
            if (!all[first + i].done) continue;
            VEXLOR_LOG_WHEN(conn.isEnabled() && Log::inStderr(RECV), Log(RECV).getLog())
                << kind_.eachDevice << holders[i]->getLabel() << ", block: " << block().getName();
            holders[i]->importRegisters(&block(), all[first + i].bytes, now(), &context);
        }
    }
    if (conn.isConnected()) logRecvDone();
}

// Every device that holds the block exports into its own copy, then one write moves
// the whole buffer.
int32_t TransferAction::sendAllCopies(Connection& conn, const Context& context) {
    // The mirror of receiveAllCopies(): the devices' copies lie in the one buffer that is written,
    // so they must be filled before the write.
    return exportAndSend(conn, blockModeAllDevices(), [&] {
        const std::vector<Device*>& devices = block().getHolders();
        VEXLOR_LOG(SEND) << "SendAction (execute/ BlockMode): block: " << block().getName() << ", "
                         << devices.size() << " device(s)";
        for (Device* device : devices)
            device->exportRegisters(&block(), blockModeCopy(*device), &context);
    });
}

}  // namespace Vexlor
