#ifndef VEXLOR_INTERFACE_COMMUNICATION_MBCONNECTION_H
#define VEXLOR_INTERFACE_COMMUNICATION_MBCONNECTION_H

#include <vexlor/interface/communication/Connection.h>
#include <vexlor/protocol/modbus/mb_error.h>
#include <vexlor/protocol/modbus/mb_master.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

namespace Vexlor {

// A Modbus/TCP controller through two channels of the Modbus layer, one for reads and
// one for writes. Transfers give byte addresses; the controller counts 16-bit holding
// registers, so an area must start on an even byte.
class MBConnection : public Connection {
public:
    explicit MBConnection(LinkPeer* plc);
    ~MBConnection() override;

    int32_t readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                     uint8_t* pBuffer) override;
    int32_t writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                      uint8_t* pBuffer) override;
    bool isLoopSafe() const noexcept override { return true; }
    // With several transactions in flight, the devices' areas share them.
    bool readsAreasAtOnce() const noexcept override { return transactions_ > 1; }

    // The layer counts a transfer's bytes in 16 bits.
    static constexpr uint64_t maxTransferSize = 65535;

protected:
    int32_t transferAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                          std::exception_ptr& failure, bool write) override;
    bool open(LinkPeer* plc) override;
    bool close(LinkPeer* plc) override;

private:
    // Both directions: the read channel receives into pBuffer, the write channel sends it.
    int32_t transfer(LinkPeer* plc, bool write, uint64_t address, uint64_t offset, uint64_t size,
                     uint8_t* pBuffer);
    // The first area that failed, as transfer() raises it; null when none did.
    std::exception_ptr failureOf(LinkPeer* plc, bool write, const std::vector<AreaTransfer>& areas,
                                 const std::vector<Protocol::MbArea>& done, bool linkKept);
    void noteFallBack(const LinkPeer* plc, int channel) const;
    static void checkTransfer(const LinkPeer* plc, uint64_t address, uint64_t size);
    static void checkLastRegister(const LinkPeer* plc, uint16_t first, uint64_t size);
    static uint16_t firstRegister(uint64_t address, uint64_t offset) noexcept;
    // "connection refused", "no reply within 2.0 s", "Modbus exception 2 (illegal data
    // address)": the failure's reason.
    std::string reasonOf(const Protocol::MbFailure& failure) const;
    static std::string exceptionName(int code);
    [[noreturn]] void raiseTransferError(LinkPeer* plc, int err, const std::string& reason,
                                         bool linkKept);

    // The design's time-outs, read when the link opens.
    double connectSeconds_ = 2.0;
    double replySeconds_ = 2.0;
    double transferSeconds_ = 30.0;
    timespec replyTimeout_{2, 0};
    int transactions_ = 1;
};

}  // namespace Vexlor

#endif
