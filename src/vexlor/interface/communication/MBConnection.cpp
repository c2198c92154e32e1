#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/MBConnection.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/iemdb.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace Vexlor {

MBConnection::MBConnection(LinkPeer* plc)
    : Connection(plc), transactions_(plc->getModbusTransactions()) {
    VEXLOR_LOG(ALLOC) << "MBConnection (create): " << plc->getName();
}

MBConnection::~MBConnection() = default;

namespace {

timespec toTimespec(double seconds) noexcept {
    const auto whole = static_cast<time_t>(seconds);
    return {whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
}

// What the system said, in the words of a failure record.
std::string systemText(int sysError) {
    std::string text = std::strerror(sysError);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// The words of a failure: what the server said (an exception and its name), what broke
// (a reply against the rules, the server's close, the system's error), or which limit
// passed and its value.
std::string MBConnection::reasonOf(const Protocol::MbFailure& failure) const {
    using Protocol::MbCause;
    switch (failure.cause) {
        case MbCause::Exception:
            return "Modbus exception " + std::to_string(failure.exception) + " (" +
                   exceptionName(failure.exception) + ")";
        case MbCause::Malformed:
            return "no valid reply";
        case MbCause::Closed:
            return "the controller closed the connection";
        case MbCause::ConnectTimeout:
            return "no connection within " + StringUtilities::toSecondsText(connectSeconds_);
        case MbCause::OpeningDeadline:
            return "not open within the connection time-out of " +
                   StringUtilities::toSecondsText(connectSeconds_);
        case MbCause::ReplyTimeout:
            return "no reply within " + StringUtilities::toSecondsText(replySeconds_);
        case MbCause::TransferDeadline:
            return "no reply within the transfer's deadline of " +
                   StringUtilities::toSecondsText(transferSeconds_);
        case MbCause::Lost:
            return TcpTransport::lostText();
        case MbCause::System:
            return systemText(failure.sysError);
        case MbCause::None:
            break;
    }
    return "the request could not be made";
}

// The names the Modbus application protocol gives the exception codes.
std::string MBConnection::exceptionName(int code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "an exception code Modbus does not name";
    }
}

bool MBConnection::open(LinkPeer* plc) {
    const ClusterConfig& config = plc->getConfiguration();
    // The address the controller's name resolved to when it was made, as S7 takes it.
    const std::string address = plc->getIPAddress();
    const uint16_t port = plc->getPort();
    const auto baseAddress = static_cast<int32_t>(plc->getBaseAddress());
    connectSeconds_ = config.getConnectTimeout();
    replySeconds_ = config.getReplyTimeout();
    transferSeconds_ = config.getTransferTimeout();
    replyTimeout_ = toTimespec(replySeconds_);
    transactions_ = plc->getModbusTransactions();
    const Protocol::IeMdbLink link{
        toTimespec(connectSeconds_),
        replyTimeout_,
        transferSeconds_,
        {config.getKeepAliveIdle(), config.getKeepAliveInterval(), config.getKeepAliveCount()},
        openBy_,
        config.getFirstRequestLast(),
        counters_,
        transactions_};
    Protocol::MbFailure failure;
    writeCh_ = -1;
    readCh_ = Protocol::IeMdbOpenLink(address.c_str(), port, baseAddress, link, &failure);
    if (readCh_ >= 0)
        writeCh_ = Protocol::IeMdbOpenLink(address.c_str(), port, baseAddress, link, &failure);
    if (readCh_ >= 0 && writeCh_ >= 0) return true;
    const ChannelID failed = readCh_ < 0 ? readCh_ : writeCh_;
    if (failed == Protocol::IE_CHANNEL_TABLE_FULL)
        setFailureReason("the Modbus channel table is full: " +
                         std::to_string(Protocol::IeMdbChannelLimit()) + " channels open at most");
    else if (failed == Protocol::IE_SYSTEM_ERROR)
        setFailureReason("an unknown host, or no memory for a Modbus channel");
    else
        setFailureReason(reasonOf(failure));
    // A half-opened link keeps no channel of the layer's table.
    if (readCh_ >= 0) Protocol::IeMdbClose(static_cast<int>(readCh_));
    readCh_ = -1;
    writeCh_ = -1;
    return false;
}

bool MBConnection::close(LinkPeer* /*plc*/) {
    const int readErr = Protocol::IeMdbClose(static_cast<int>(readCh_));
    const int writeErr = Protocol::IeMdbClose(static_cast<int>(writeCh_));
    return readErr == 0 && writeErr == 0;
}

void MBConnection::checkTransfer(const LinkPeer* plc, uint64_t address, uint64_t size) {
    if (address % 2 != 0)
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_BLOCK_ADDRESS, std::to_string(address));
    // A larger count would wrap in the layer's 16 bits and move other bytes than asked.
    if (size > maxTransferSize)
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              "a Modbus transfer of " + std::to_string(size) +
                                  " bytes exceeds the limit of " + std::to_string(maxTransferSize) +
                                  " bytes (" + plc->getName() + ")");
}

// Register 65535 is the last one: refused here, a transfer beyond it would close a sound
// link as the layer's failure.
void MBConnection::checkLastRegister(const LinkPeer* plc, uint16_t first, uint64_t size) {
    if (first + (size + 1) / 2 <= 0x10000) return;
    throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                          "a Modbus transfer of " + std::to_string(size) + " bytes from register " +
                              std::to_string(first) + " goes beyond register 65535 (" +
                              plc->getName() + ")");
}

uint16_t MBConnection::firstRegister(uint64_t address, uint64_t offset) noexcept {
    return static_cast<uint16_t>(((address % 65536) + (offset % 65536)) / 2);
}

int32_t MBConnection::readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                               uint8_t* pBuffer) {
    return transfer(plc, false, address, offset, size, pBuffer);
}

int32_t MBConnection::writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                                uint8_t* pBuffer) {
    return transfer(plc, true, address, offset, size, pBuffer);
}

int32_t MBConnection::transfer(LinkPeer* plc, bool write, uint64_t address, uint64_t offset,
                               uint64_t size, uint8_t* pBuffer) {
    checkTransfer(plc, address, size);
    if (!doOpen(plc)) return notOpenResult();
    const uint16_t first = firstRegister(address, offset);
    checkLastRegister(plc, first, size);
    int err = Protocol::IE_OK;
    std::string reason;
    bool linkKept = true;
    {
        Lock lock(write ? *writeMux_ : *readMux_);
        // Closed since doOpen: the channel number may belong to another link by now.
        if (!isConnected_) return notOpenResult();
        VEXLOR_LOG_DETAIL(DATA, write ? SEND : RECV)
            << (write ? "Write" : "Read") << " data, address: %MW" << first
            << ", byte-size: " << size;
        const int channel = static_cast<int>(write ? writeCh_ : readCh_);
        const auto bytes = static_cast<uint16_t>(size);
        err = write ? Protocol::IeMBwriteData(channel, first, bytes, pBuffer, &replyTimeout_)
                    : Protocol::IeMBreadData(channel, first, bytes, pBuffer, &replyTimeout_);
        // The reason's time-outs are the link's: taken under its lock, before a re-opening.
        if (err != Protocol::IE_OK) {
            const Protocol::MbFailure failure = Protocol::IeMdbLastFailure(channel);
            reason = reasonOf(failure);
            if (write) reason += writtenText(static_cast<uint64_t>(failure.written), size);
            linkKept = Protocol::IeMdbIsLinkOpen(channel);
        }
        noteFallBack(plc, channel);
    }
    if (err != Protocol::IE_OK) raiseTransferError(plc, err, reason, linkKept);
    return 0;
}

int32_t MBConnection::transferAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                                    std::exception_ptr& failure, bool write) {
    std::vector<Protocol::MbArea> mbAreas(areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
        const AreaTransfer& area = areas[i];
        checkTransfer(plc, area.address, area.size);
        mbAreas[i].start = firstRegister(area.address, area.offset);
        checkLastRegister(plc, static_cast<uint16_t>(mbAreas[i].start), area.size);
        mbAreas[i].count = static_cast<int>(area.size);
        mbAreas[i].dest = area.bytes;
        mbAreas[i].source = area.bytes;
    }
    if (!doOpen(plc)) return notOpenResult();
    bool linkKept = true;
    {
        Lock lock(write ? *writeMux_ : *readMux_);
        if (!isConnected_) return notOpenResult();  // closed since doOpen, as for readData
        VEXLOR_LOG_DETAIL(DATA, write ? SEND : RECV)
            << (write ? "Write data, " : "Read data, ") << areas.size() << " areas at once";
        const int channel = static_cast<int>(write ? writeCh_ : readCh_);
        const int err =
            write
                ? Protocol::IeMBwriteAreas(channel, mbAreas.data(), mbAreas.size(), &replyTimeout_)
                : Protocol::IeMBreadAreas(channel, mbAreas.data(), mbAreas.size(), &replyTimeout_);
        if (err != Protocol::IE_OK) linkKept = Protocol::IeMdbIsLinkOpen(channel);
        for (size_t i = 0; i < areas.size(); ++i) areas[i].done = mbAreas[i].done;
        noteFallBack(plc, channel);
    }
    failure = failureOf(plc, write, areas, mbAreas, linkKept);
    return 0;
}

// Its reason's time-outs are this link's, as transfer() words them.
std::exception_ptr MBConnection::failureOf(LinkPeer* plc, bool write,
                                           const std::vector<AreaTransfer>& areas,
                                           const std::vector<Protocol::MbArea>& done,
                                           bool linkKept) {
    size_t first = 0;
    while (first < done.size() && done[first].done) ++first;
    if (first == done.size()) return nullptr;
    const Protocol::MbFailure& why = done[first].failure;
    std::string reason = reasonOf(why);
    if (write) reason += writtenText(static_cast<uint64_t>(why.written), areas[first].size);
    try {
        raiseTransferError(plc, Protocol::IE_COMMUNICATION_BROKEN, reason, linkKept);
    } catch (const VexlorException&) {
        return std::current_exception();
    }
    return nullptr;
}

// A server that would not take requests in flight: a record, once per fall-back.
void MBConnection::noteFallBack(const LinkPeer* plc, int channel) const {
    if (!Protocol::IeMdbTakeFallBack(channel)) return;
    VEXLOR_LOG(COMM | DIAG) << "Modbus server of " << plc->getName() << " took no " << transactions_
                            << " transactions in flight: one at a time from now on";
}

// A failure that closed the layer's channel (silence, a broken link, a reply that breaks
// the protocol) closes the link too: the controller then waits for its next attempt
// instead of costing every transfer its time-out again. The server's own refusal of one
// request (an exception reply) keeps it, as an S7 item refusal does.
void MBConnection::raiseTransferError(LinkPeer* plc, int err, const std::string& reason,
                                      bool linkKept) {
    setFailureReason(reason);
    if (Protocol::ie_link_lost(err) && !linkKept) dropLink(plc);
    throw VexlorException(
        VEXLOR_HERE, UNEXPECTED_ERROR,
        std::string(" ModBus Error: ") + Protocol::IeGetErrorMessage(err) + " (" + reason + ")");
}

}  // namespace Vexlor
