#ifndef VEXLOR_INTERFACE_COMMUNICATION_SNAP7CONNECTION_H
#define VEXLOR_INTERFACE_COMMUNICATION_SNAP7CONNECTION_H

#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/DescriptorReserve.h>
#include <vexlor/interface/communication/S7Endpoint.h>
#include <vexlor/interface/communication/Snap7Api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vexlor {

// An S7 controller through two Snap7 clients: channel-1 reads data blocks and serves
// the diagnostics, channel-2 writes, so that a read and a write may run at once. The
// address of a transfer is the data-block number, the offset a byte in it.
class SNAP7Connection : public Connection {
public:
    explicit SNAP7Connection(LinkPeer* plc);
    ~SNAP7Connection() override;

    int32_t readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                     uint8_t* pBuffer) override;
    int32_t writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                      uint8_t* pBuffer) override;
    int32_t readUnitCode(LinkPeer* plc, UnitCodeType& dataStruct) override;
    int32_t readUnitStatus(LinkPeer* plc, UnitStatusType& dataStruct) override;
    int32_t readCPUInfo(LinkPeer* plc, CPUInfoType& dataStruct) override;
    int32_t readCPInfo(LinkPeer* plc, CPInfoType& dataStruct) override;

    // The largest transfer one Snap7 data-block request can carry.
    static constexpr uint64_t maxTransferSize = S7Endpoint::maxTransferSize;

protected:
    bool open(LinkPeer* plc) override;
    bool close(LinkPeer* plc) override;

private:
    template <typename Record, typename Read>
    int32_t readRecord(LinkPeer* plc, Read read, Record& dataStruct);
    // Header bytes of a read reply and of a write request around the data of one piece.
    static constexpr uint64_t S7_READ_PIECE_OVERHEAD = 18;
    static constexpr uint64_t S7_WRITE_PIECE_OVERHEAD = 28;
    // The result of a transfer whose pieces did not all come before its deadline.
    static constexpr int lateTransfer = -1000;

    static std::string getSNAP7ErrorMessage(int err);
    Snap7Api::Params paramsOf(const LinkPeer* plc);
    static std::string refusalOf(uintptr_t client);
    bool connectChannel(LinkPeer* plc, uintptr_t client, DescriptorReserve& reserve,
                        const char* channel);
    template <typename Request>
    int inPieces(uintptr_t client, uint64_t overhead, uint64_t size, Request request);
    int readInPieces(int db, uint64_t offset, uint64_t size, uint8_t* out);
    // Raises for a failed Snap7 call; a broken link is closed first. Called without
    // readMux_ and writeMux_ held.
    void raiseOnError(LinkPeer* plc, int err);
    void dropLink(LinkPeer* plc);

    uintptr_t recvClient_;  // channel-1 (Snap7 S7Object)
    uintptr_t sendClient_;  // channel-2
    // Low descriptor numbers for the sockets of channel-1 and channel-2.
    DescriptorReserve recvReserve_;
    DescriptorReserve sendReserve_;
    std::vector<uint8_t> bounce_;  // reads land here first
    double replyTimeout_ = 2.0;
    double transferTimeout_ = 30.0;
    double wholeSeconds_ = 0.0;  // the deadline of the last transfer
};

}  // namespace Vexlor

#endif
