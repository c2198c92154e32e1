#include <sys/select.h>
#include <vexlor/interface/communication/SNAP7Connection.h>
#include <vexlor/interface/communication/Snap7Api.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/DiagnosticTypes.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <limits>

namespace Vexlor {

namespace {

// Snap7's text as a failure reason, without its leading blank (" TCP : Connection refused").
std::string reasonOf(int err) {
    const std::string text = Snap7Api::errorText(err);
    const std::string::size_type first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

}  // namespace

SNAP7Connection::SNAP7Connection(PLC* plc)
    : Connection(plc), recvClient_(Snap7Api::create()), sendClient_(Snap7Api::create()) {
    if (Log::isEnabled(ALLOC))
        Log(ALLOC).getLog() << "SNAP7Connection (create) PLC/Cluster: " << plc->getName() << "/"
                            << plc->getCluster()->getClassName();
}

SNAP7Connection::~SNAP7Connection() {
    Snap7Api::destroy(recvClient_);
    Snap7Api::destroy(sendClient_);
}

int SNAP7Connection::slotOf(const PLC* plc) noexcept {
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

bool SNAP7Connection::connectChannel(const PLC* plc, uintptr_t client, DescriptorReserve& reserve,
                                     const char* channel, int slot) {
    if (!reserve.handOver()) {
        setFailureReason("no descriptor below " + std::to_string(FD_SETSIZE) + " is free");
        if (Log::isEnabled(ERROR | DIAG))
            Log(ERROR | DIAG).getLog()
                << "SNAP7 connection (" << channel << ") not attempted on PLC: " << plc->getName()
                << ": no descriptor below " << FD_SETSIZE
                << " is free, and Snap7 cannot wait on a higher one";
        return false;
    }
    const int err = Snap7Api::connectTo(client, plc->getIPAddress(), 0, slot);
    if (err != 0) {
        setFailureReason(reasonOf(err));
        // A refused client keeps its socket until it connects again: closed now, its
        // number goes back to the reserve.
        Snap7Api::disconnect(client);
        reserve.takeBack();
    }
    if (!Log::isEnabled(DEBUG)) return err == 0;
    if (err == 0)
        Log(DEBUG).getLog() << "SNAP7 connect (" << channel
                            << ") successful on PLC/rack/slot: " << plc->getName() << "/" << 0
                            << "/" << slot;
    else
        Log(DEBUG).getLog() << "SNAP7 connection (" << channel
                            << ") failed on PLC/rack/slot: " << plc->getName() << "/" << 0 << "/"
                            << slot << ". SNAP7[" << err << "]: " << getSNAP7ErrorMessage(err);
    return err == 0;
}

bool SNAP7Connection::open(PLC* plc) {
    const int slot = slotOf(plc);
    if (!connectChannel(plc, recvClient_, recvReserve_, "channel-1", slot)) return false;
    return connectChannel(plc, sendClient_, sendReserve_, "channel-2", slot);
}

bool SNAP7Connection::close(PLC* /*plc*/) {
    if (Snap7Api::disconnect(recvClient_) != 0) return false;
    recvReserve_.takeBack();
    if (Snap7Api::disconnect(sendClient_) != 0) return false;
    sendReserve_.takeBack();
    return true;
}

void SNAP7Connection::checkTransfer(const PLC* plc, uint64_t address, uint64_t offset,
                                    uint64_t size) {
    // Snap7's client never returns from a data-block request of 65,536 bytes or more.
    if (size > maxTransferSize)
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              "an S7 transfer of " + std::to_string(size) +
                                  " bytes exceeds the data-block limit of " +
                                  std::to_string(maxTransferSize) + " bytes (DB" +
                                  std::to_string(address) + ", " + plc->getName() + ")");
    // Snap7 takes the numbers as int: a larger value would silently address another block.
    constexpr uint64_t maxStart = std::numeric_limits<int32_t>::max();
    if (address > 65535 || offset > maxStart)
        throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                              "S7 data block " + std::to_string(address) + " offset " +
                                  std::to_string(offset) + " is out of range on " + plc->getName());
}

void SNAP7Connection::raiseOnError(PLC* plc, int err) {
    if (err == 0) return;
    setFailureReason(reasonOf(err));
    if (Snap7Api::isLinkError(err)) dropLink(plc);
    throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                          " SNAP7 Error: " + getSNAP7ErrorMessage(err));
}

// On a broken link every later request would fail, also once the controller is back;
// after a time-out the late reply would be read as the next request's, and Snap7 then
// copies past the caller's buffer. Closed, the link opens again on the next transfer,
// on the schedule of the reconnection delays. Both channels close, so this waits for
// the read or write under way on the other one, like disable().
void SNAP7Connection::dropLink(PLC* plc) {
    Lock conn(*connMux_);
    Lock read(*readMux_);
    Lock write(*writeMux_);
    doClose(plc, false);
}

int32_t SNAP7Connection::readData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                                  uint8_t* pBuffer) {
    checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    int err = 0;
    {
        Lock lock(*readMux_);
        // Closed since doOpen: nothing is read, as on a link that does not open.
        if (!isConnected_) return notOpenResult();
        if (Log::inStderr(RECV) && Log::isEnabled(DATA))
            Log(DATA).getLog() << "Read data, DBn: " << address << ", ofs: " << offset
                               << ", byte-size: " << size;
        err = Snap7Api::dbRead(recvClient_, static_cast<int>(address), static_cast<int>(offset),
                               static_cast<int>(size), pBuffer);
    }
    raiseOnError(plc, err);
    return 0;
}

int32_t SNAP7Connection::writeData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                                   uint8_t* pBuffer) {
    checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    int err = 0;
    {
        Lock lock(*writeMux_);
        if (!isConnected_) return notOpenResult();  // closed since doOpen, as for reads
        if (Log::inStderr(SEND) && Log::isEnabled(DATA))
            Log(DATA).getLog() << "Write data, DBn: " << address << ", ofs: " << offset
                               << ", byte-size: " << size;
        err = Snap7Api::dbWrite(sendClient_, static_cast<int>(address), static_cast<int>(offset),
                                static_cast<int>(size), pBuffer);
    }
    raiseOnError(plc, err);
    return 0;
}

int32_t SNAP7Connection::readUnitCode(PLC* plc, UnitCodeType& dataStruct) {
    Snap7Api::OrderCode orderCode;
    int err = 0;
    {
        Lock lock(*readMux_);
        err = Snap7Api::getOrderCode(recvClient_, orderCode);
    }
    raiseOnError(plc, err);
    dataStruct.code = orderCode.code;
    dataStruct.version = std::to_string(orderCode.v1) + "." + std::to_string(orderCode.v2) + "." +
                         std::to_string(orderCode.v3);
    if (Log::isEnabled(DEBUG))
        Log(DEBUG).getLog() << "Unit order-code received: " << dataStruct.code << ", "
                            << dataStruct.version;
    return 0;
}

int32_t SNAP7Connection::readUnitStatus(PLC* plc, UnitStatusType& dataStruct) {
    int status = 0;
    int err = 0;
    {
        Lock lock(*readMux_);
        err = Snap7Api::getPlcStatus(recvClient_, status);
    }
    raiseOnError(plc, err);
    dataStruct.status = status;
    if (Log::isEnabled(DEBUG)) Log(DEBUG).getLog() << "Unit status received: " << dataStruct.status;
    return 0;
}

int32_t SNAP7Connection::readCPUInfo(PLC* plc, CPUInfoType& dataStruct) {
    Snap7Api::CpuInfo info;
    int err = 0;
    {
        Lock lock(*readMux_);
        err = Snap7Api::getCpuInfo(recvClient_, info);
    }
    raiseOnError(plc, err);
    dataStruct.moduleName = info.moduleName;
    dataStruct.moduleTypeName = info.moduleTypeName;
    dataStruct.serialNumber = info.serialNumber;
    dataStruct.asName = info.asName;
    dataStruct.copyright = info.copyright;
    if (Log::isEnabled(DEBUG))
        Log(DEBUG).getLog() << "CPU info received: " << dataStruct.moduleName << ", "
                            << dataStruct.moduleTypeName << ", " << dataStruct.serialNumber << ", "
                            << dataStruct.asName << ", " << dataStruct.copyright;
    return 0;
}

int32_t SNAP7Connection::readCPInfo(PLC* plc, CPInfoType& dataStruct) {
    Snap7Api::CpInfo info;
    int err = 0;
    {
        Lock lock(*readMux_);
        err = Snap7Api::getCpInfo(recvClient_, info);
    }
    raiseOnError(plc, err);
    dataStruct.maxPduLength = info.maxPduLength;
    dataStruct.maxConnections = info.maxConnections;
    dataStruct.maxMPIRate = info.maxMpiRate;
    dataStruct.maxBusRate = info.maxBusRate;
    if (Log::isEnabled(DEBUG))
        Log(DEBUG).getLog() << "CP info received: " << dataStruct.maxPduLength << ", "
                            << dataStruct.maxConnections << ", " << dataStruct.maxMPIRate << ", "
                            << dataStruct.maxBusRate;
    return 0;
}

std::string SNAP7Connection::getSNAP7ErrorMessage(int err) { return Snap7Api::errorText(err); }

}  // namespace Vexlor
