#ifndef VEXLOR_INTERFACE_COMMUNICATION_SNAP7CONNECTION_H
#define VEXLOR_INTERFACE_COMMUNICATION_SNAP7CONNECTION_H

#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/DescriptorReserve.h>

#include <cstdint>
#include <string>

namespace Vexlor {

// An S7 controller through two Snap7 clients: channel-1 reads data blocks and serves
// the diagnostics, channel-2 writes, so that a read and a write may run at once. The
// address of a transfer is the data-block number, the offset a byte in it.
class SNAP7Connection : public Connection {
public:
    explicit SNAP7Connection(PLC* plc);
    ~SNAP7Connection() override;

    int32_t readData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                     uint8_t* pBuffer) override;
    int32_t writeData(PLC* plc, uint64_t address, uint64_t offset, uint64_t size,
                      uint8_t* pBuffer) override;
    int32_t readUnitCode(PLC* plc, UnitCodeType& dataStruct) override;
    int32_t readUnitStatus(PLC* plc, UnitStatusType& dataStruct) override;
    int32_t readCPUInfo(PLC* plc, CPUInfoType& dataStruct) override;
    int32_t readCPInfo(PLC* plc, CPInfoType& dataStruct) override;

    // The largest transfer one Snap7 data-block request can carry.
    static constexpr uint64_t maxTransferSize = 65535;

protected:
    bool open(PLC* plc) override;
    bool close(PLC* plc) override;

private:
    static std::string getSNAP7ErrorMessage(int err);
    static int slotOf(const PLC* plc) noexcept;
    bool connectChannel(const PLC* plc, uintptr_t client, DescriptorReserve& reserve,
                        const char* channel, int slot);
    static void checkTransfer(const PLC* plc, uint64_t address, uint64_t offset, uint64_t size);
    // Raises for a failed Snap7 call; a broken link is closed first. Called without
    // readMux_ and writeMux_ held.
    void raiseOnError(PLC* plc, int err);
    void dropLink(PLC* plc);

    uintptr_t recvClient_;  // channel-1 (Snap7 S7Object)
    uintptr_t sendClient_;  // channel-2
    // Low descriptor numbers for the sockets of channel-1 and channel-2.
    DescriptorReserve recvReserve_;
    DescriptorReserve sendReserve_;
};

}  // namespace Vexlor

#endif
