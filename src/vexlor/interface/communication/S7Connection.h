#ifndef VEXLOR_INTERFACE_COMMUNICATION_S7CONNECTION_H
#define VEXLOR_INTERFACE_COMMUNICATION_S7CONNECTION_H

#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/S7Diagnostics.h>
#include <vexlor/protocol/s7/S7Client.h>

#include <cstdint>
#include <string>

namespace Vexlor {

// An S7 controller through the library's own S7 layer, on one link (channel-1): a CPU
// takes only a few connections, and one link keeps several jobs in flight. Reads,
// writes and the diagnostics take turns on it. The address of a transfer is the
// data-block number, the offset a byte in it. The design's time-outs, rack, slot and
// PDU size apply.
class S7Connection : public Connection {
public:
    explicit S7Connection(LinkPeer* plc);
    ~S7Connection() override;

    int32_t readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                     uint8_t* pBuffer) override;
    int32_t writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                      uint8_t* pBuffer) override;
    bool isLoopSafe() const noexcept override { return true; }
    // Multi-item requests, jobs in flight: a refused area fails alone.
    bool readsAreasAtOnce() const noexcept override { return true; }
    int32_t readUnitCode(LinkPeer* plc, UnitCodeType& dataStruct) override;
    int32_t readUnitStatus(LinkPeer* plc, UnitStatusType& dataStruct) override;
    int32_t readCPUInfo(LinkPeer* plc, CPUInfoType& dataStruct) override;
    int32_t readCPInfo(LinkPeer* plc, CPInfoType& dataStruct) override;

    // What channel-1 negotiated: 0 while closed.
    uint16_t getPduSize() const noexcept { return client_.pduSize(); }
    uint16_t getParallelJobs() const noexcept { return client_.jobs(); }

protected:
    int32_t transferAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                          std::exception_ptr& failure, bool write) override;
    bool open(LinkPeer* plc) override;
    bool close(LinkPeer* plc) override;

private:
    std::exception_ptr failureOf(LinkPeer* plc, const std::vector<AreaTransfer>& areas, S7Error err,
                                 const std::string& reason);
    bool connectChannel(LinkPeer* plc, S7Client& client, const S7Settings& settings,
                        const char* channel);
    // Raises for a failed call; a link that cannot serve the next request is closed
    // first. Called without readMux_ and writeMux_ held.
    void raiseOnError(LinkPeer* plc, S7Error err, const std::string& clientReason,
                      const std::string& what);
    // One SZL from channel-1 into szl_; its length.
    size_t readSzl(LinkPeer* plc, uint16_t id, uint16_t index);
    [[noreturn]] void raiseShortSzl(uint16_t id);
    // One diagnostics record from its SZL; `out` changes only when the SZL holds it.
    template <typename Record>
    void readRecord(LinkPeer* plc, S7Diagnostics::SzlId szl,
                    bool (*decode)(const uint8_t*, size_t, Record&), Record& out);

    S7Client client_;                    // channel-1
    std::vector<S7Client::Area> areas_;  // of a read of several, under readMux_
    std::vector<uint8_t> szl_;
};

}  // namespace Vexlor

#endif
