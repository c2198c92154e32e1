#include <sys/select.h>
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/S7Diagnostics.h>
#include <vexlor/interface/communication/S7Endpoint.h>
#include <vexlor/interface/communication/SNAP7Connection.h>
#include <vexlor/interface/communication/Snap7Api.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace Vexlor {

namespace {

// Snap7's text as a failure reason, without its leading blank (" TCP : Connection refused").
std::string reasonOf(int err) {
    const std::string text = Snap7Api::errorText(err);
    const std::string::size_type first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

}  // namespace

SNAP7Connection::SNAP7Connection(LinkPeer* plc)
    : Connection(plc),
      recvClient_(Snap7Api::create()),
      sendClient_(Snap7Api::create()),
      bounce_(2 * maxTransferSize + 1) {
    VEXLOR_LOG(ALLOC) << "SNAP7Connection (create) PLC/Cluster: " << plc->getName() << "/"
                      << plc->getClassName();
}

SNAP7Connection::~SNAP7Connection() {
    Snap7Api::destroy(recvClient_);
    Snap7Api::destroy(sendClient_);
}

Snap7Api::Params SNAP7Connection::paramsOf(const LinkPeer* plc) {
    const ClusterConfig& config = plc->getConfiguration();
    Snap7Api::Params params;
    params.port = plc->getPort();
    params.pduRequest = static_cast<int32_t>(config.getS7PduSize());
    params.connectMs = static_cast<int32_t>(config.getConnectTimeout() * 1000.0);
    params.replyMs = static_cast<int32_t>(config.getReplyTimeout() * 1000.0);
    replyTimeout_ = config.getReplyTimeout();
    transferTimeout_ = config.getTransferTimeout();
    return params;
}

// Empty when the link may serve; why not otherwise. Snap7 copies a PDU of the size it
// agreed on into buffers of its own fixed size: outside 240..960 bytes a write overruns
// them, or a request asks for no element at all and never ends.
std::string SNAP7Connection::refusalOf(uintptr_t client) {
    const int pdu = Snap7Api::negotiatedPdu(client);
    if (pdu >= static_cast<int>(ClusterConfig::minS7PduSize) &&
        pdu <= static_cast<int>(ClusterConfig::maxS7PduSize))
        return std::string();
    return "negotiated PDU of " + std::to_string(pdu) + " bytes refused";
}

bool SNAP7Connection::connectChannel(LinkPeer* plc, uintptr_t client, DescriptorReserve& reserve,
                                     const char* channel) {
    if (!reserve.handOver()) {
        setFailureReason("no descriptor below " + std::to_string(FD_SETSIZE) + " is free");
        VEXLOR_LOG(ERROR | DIAG) << "SNAP7 connection (" << channel
                                 << ") not attempted on PLC: " << plc->getName()
                                 << ": no descriptor below " << FD_SETSIZE
                                 << " is free, and Snap7 cannot wait on a higher one";
        return false;
    }
    const int rack = S7Endpoint::rackOf(plc);
    const int slot = S7Endpoint::slotOf(plc);
    int err = Snap7Api::setParams(client, paramsOf(plc));
    if (err == 0) err = Snap7Api::connectTo(client, plc->getIPAddress(), rack, slot);
    const std::string reason = err != 0 ? reasonOf(err) : refusalOf(client);
    if (!reason.empty()) {
        // A refused client keeps its socket until it connects again: closed now, its
        // number goes back to the reserve.
        Snap7Api::disconnect(client);
        reserve.takeBack();
        setFailureReason(reason);
    }
    if (reason.empty())
        VEXLOR_LOG(DEBUG) << "SNAP7 connect (" << channel
                          << ") successful on PLC/rack/slot: " << plc->getName() << "/" << rack
                          << "/" << slot;
    else
        VEXLOR_LOG(DEBUG) << "SNAP7 connection (" << channel
                          << ") failed on PLC/rack/slot: " << plc->getName() << "/" << rack << "/"
                          << slot << ". SNAP7[" << err
                          << "]: " << (err != 0 ? getSNAP7ErrorMessage(err) : reason);
    return reason.empty();
}

bool SNAP7Connection::open(LinkPeer* plc) {
    if (!connectChannel(plc, recvClient_, recvReserve_, "channel-1")) return false;
    if (connectChannel(plc, sendClient_, sendReserve_, "channel-2")) return true;
    // Half open is closed: the next attempt connects both again.
    Snap7Api::disconnect(recvClient_);
    recvReserve_.takeBack();
    return false;
}

bool SNAP7Connection::close(LinkPeer* /*plc*/) {
    if (Snap7Api::disconnect(recvClient_) != 0) return false;
    recvReserve_.takeBack();
    if (Snap7Api::disconnect(sendClient_) != 0) return false;
    sendReserve_.takeBack();
    return true;
}

void SNAP7Connection::raiseOnError(LinkPeer* plc, int err) {
    if (err == 0) return;
    const bool late = err == lateTransfer;
    const std::string reason = late ? "no reply within the transfer's deadline of " +
                                          StringUtilities::toSecondsText(wholeSeconds_)
                                    : reasonOf(err);
    setFailureReason(reason);
    if (late || Snap7Api::isLinkError(err)) dropLink(plc);
    throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                          " SNAP7 Error: " + (late ? reason : getSNAP7ErrorMessage(err)));
}

// Snap7 requests of one PDU each, so that the whole transfer has one deadline (Snap7
// bounds only each reply) and a read reply's length reaches no further than one piece.
template <typename Request>
int SNAP7Connection::inPieces(uintptr_t client, uint64_t overhead, uint64_t size, Request request) {
    // A link that lost its PDU since the opening fails its first request in Snap7.
    const int pdu =
        std::max(Snap7Api::negotiatedPdu(client), static_cast<int>(ClusterConfig::minS7PduSize));
    const uint64_t piece = static_cast<uint64_t>(pdu) - overhead;
    const uint64_t pieces = (size + piece - 1) / piece;
    wholeSeconds_ = std::min(replyTimeout_ * static_cast<double>(pieces),
                             std::max(replyTimeout_, transferTimeout_));
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(wholeSeconds_));
    for (uint64_t done = 0; done < size; done += piece) {
        if (done > 0 && std::chrono::steady_clock::now() > deadline) return lateTransfer;
        const int err = request(done, std::min(piece, size - done));
        if (err != 0) return err;
    }
    return 0;
}

// Snap7 copies as many bytes as a reply says it holds: each piece lands in the bounce
// buffer, where a reply of 65,535 bytes still fits, and the caller's buffer gets the
// bytes asked once every piece has come.
int SNAP7Connection::readInPieces(int db, uint64_t offset, uint64_t size, uint8_t* out) {
    const int err =
        inPieces(recvClient_, S7_READ_PIECE_OVERHEAD, size, [&](uint64_t done, uint64_t count) {
            return Snap7Api::dbRead(recvClient_, db, static_cast<int>(offset + done),
                                    static_cast<int>(count), bounce_.data() + done);
        });
    if (err == 0) std::memcpy(out, bounce_.data(), size);
    return err;
}

// On a broken link every later request would fail, also once the controller is back;
// after a time-out the late reply would be read as the next request's, and Snap7 then
// copies past the caller's buffer. Closed, the link opens again on the next transfer,
// on the schedule of the reconnection delays. Both channels close, so this waits for
// the read or write under way on the other one, like disable().
void SNAP7Connection::dropLink(LinkPeer* plc) {
    Lock conn(*connMux_);
    Lock read(*readMux_);
    Lock write(*writeMux_);
    doClose(plc, false);
}

int32_t SNAP7Connection::readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                                  uint8_t* pBuffer) {
    S7Endpoint::checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    int err = 0;
    {
        Lock lock(*readMux_);
        // Closed since doOpen: nothing is read, as on a link that does not open.
        if (!isConnected_) return notOpenResult();
        VEXLOR_LOG_DETAIL(DATA, RECV)
            << "Read data, DBn: " << address << ", ofs: " << offset << ", byte-size: " << size;
        err = readInPieces(static_cast<int>(address), offset, size, pBuffer);
    }
    raiseOnError(plc, err);
    return 0;
}

int32_t SNAP7Connection::writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                                   uint8_t* pBuffer) {
    S7Endpoint::checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    int err = 0;
    {
        Lock lock(*writeMux_);
        if (!isConnected_) return notOpenResult();  // closed since doOpen, as for reads
        VEXLOR_LOG_DETAIL(DATA, SEND)
            << "Write data, DBn: " << address << ", ofs: " << offset << ", byte-size: " << size;
        err = inPieces(sendClient_, S7_WRITE_PIECE_OVERHEAD, size,
                       [&](uint64_t done, uint64_t count) {
                           return Snap7Api::dbWrite(sendClient_, static_cast<int>(address),
                                                    static_cast<int>(offset + done),
                                                    static_cast<int>(count), pBuffer + done);
                       });
    }
    raiseOnError(plc, err);
    return 0;
}

// One diagnostics record through Snap7's receiving client, logged as received.
template <typename Record, typename Read>
int32_t SNAP7Connection::readRecord(LinkPeer* plc, Read read, Record& dataStruct) {
    int err = 0;
    {
        Lock lock(*readMux_);
        err = read(recvClient_, dataStruct);
    }
    raiseOnError(plc, err);
    S7Diagnostics::logReceived(dataStruct);
    return 0;
}

int32_t SNAP7Connection::readUnitCode(LinkPeer* plc, UnitCodeType& dataStruct) {
    return readRecord(plc, &Snap7Api::getOrderCode, dataStruct);
}

int32_t SNAP7Connection::readUnitStatus(LinkPeer* plc, UnitStatusType& dataStruct) {
    return readRecord(plc, &Snap7Api::getPlcStatus, dataStruct);
}

int32_t SNAP7Connection::readCPUInfo(LinkPeer* plc, CPUInfoType& dataStruct) {
    return readRecord(plc, &Snap7Api::getCpuInfo, dataStruct);
}

int32_t SNAP7Connection::readCPInfo(LinkPeer* plc, CPInfoType& dataStruct) {
    return readRecord(plc, &Snap7Api::getCpInfo, dataStruct);
}

std::string SNAP7Connection::getSNAP7ErrorMessage(int err) { return Snap7Api::errorText(err); }

}  // namespace Vexlor
