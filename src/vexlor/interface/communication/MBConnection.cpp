#include <vexlor/interface/communication/MBConnection.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/vexlor.h>

#include <string>

namespace Vexlor {

MBConnection::MBConnection(PLC* plc) : Connection(plc) {
    if (Log::isEnabled(ALLOC)) Log(ALLOC).getLog() << "MBConnection (create): " << plc->getName();
}

MBConnection::~MBConnection() = default;

bool MBConnection::open(PLC* plc) {
    const std::string address = plc->getIPAddress();
    const auto baseAddress = static_cast<int32_t>(plc->getBaseAddress());
    readCh_ = IeMdbOpen(nullptr, address.c_str(), baseAddress);
    writeCh_ = IeMdbOpen(nullptr, address.c_str(), baseAddress);
    if (readCh_ >= 0 && writeCh_ >= 0) return true;
    if (readCh_ == IE_CHANNEL_TABLE_FULL || writeCh_ == IE_CHANNEL_TABLE_FULL)
        setFailureReason("the Modbus channel table is full: " +
                         std::to_string(IeMdbChannelLimit()) + " channels open at most");
    // A half-opened link keeps no channel of the layer's table.
    if (readCh_ >= 0) {
        IeMdbClose(static_cast<int>(readCh_));
        readCh_ = -1;
    }
    if (writeCh_ >= 0) {
        IeMdbClose(static_cast<int>(writeCh_));
        writeCh_ = -1;
    }
    return false;
}

bool MBConnection::close(PLC* /*plc*/) {
    const int readErr = IeMdbClose(static_cast<int>(readCh_));
    const int writeErr = IeMdbClose(static_cast<int>(writeCh_));
    return readErr == 0 && writeErr == 0;
}

void MBConnection::checkTransfer(const PLC* plc, uint64_t address, uint64_t size) {
    if (address % 2 != 0)
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_BLOCK_ADDRESS, std::to_string(address));
    // A larger count would wrap in the layer's 16 bits and move other bytes than asked.
    if (size > maxTransferSize)
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              "a Modbus transfer of " + std::to_string(size) +
                                  " bytes exceeds the limit of " + std::to_string(maxTransferSize) +
                                  " bytes (" + plc->getName() + ")");
}

uint16_t MBConnection::firstRegister(uint64_t address, uint64_t offset) noexcept {
    return static_cast<uint16_t>(((address % 65536) + (offset % 65536)) / 2);
}

int32_t MBConnection::readData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                               uint8_t* pBuffer) {
    checkTransfer(plc, address, size);
    if (!doOpen(plc)) return notOpenResult();
    const uint16_t first = firstRegister(address, offset);
    Lock lock(*readMux_);
    // Closed since doOpen: the channel number may belong to another link by now.
    if (!isConnected_) return notOpenResult();
    if (Log::inStderr(RECV) && Log::isEnabled(DATA))
        Log(DATA).getLog() << "Read data, address: %MW" << first << ", byte-size: " << size;
    const int err =
        IeMBreadData(static_cast<int>(readCh_), first, static_cast<uint16_t>(size), pBuffer);
    if (err != 0)
        throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                              std::string(" ModBus Error: ") + IeGetErrorMessage(err));
    return 0;
}

int32_t MBConnection::writeData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                                uint8_t* pBuffer) {
    checkTransfer(plc, address, size);
    if (!doOpen(plc)) return notOpenResult();
    const uint16_t first = firstRegister(address, offset);
    Lock lock(*writeMux_);
    if (!isConnected_) return notOpenResult();  // closed since doOpen, as for reads
    if (Log::inStderr(SEND) && Log::isEnabled(DATA))
        Log(DATA).getLog() << "Write data, address: %MW" << first << ", byte-size: " << size;
    const int err =
        IeMBwriteData(static_cast<int>(writeCh_), first, static_cast<uint16_t>(size), pBuffer);
    if (err != 0)
        throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR,
                              std::string(" ModBus Error: ") + IeGetErrorMessage(err));
    return 0;
}

}  // namespace Vexlor
