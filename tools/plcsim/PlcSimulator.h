#ifndef VEXLOR_TOOLS_PLCSIM_PLCSIMULATOR_H
#define VEXLOR_TOOLS_PLCSIM_PLCSIMULATOR_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryLayout.h"
#include "PlcServer.h"

namespace VexlorSim {

class ModbusServer;

// One simulated controller: the memory its parameter file describes, served on
// one IPv4 address, S7 data blocks on port 102 or Modbus holding registers on
// port 502. The header device's `_checksum` holds the file's checksum from the
// start, so that a connect with checksum comparison succeeds. The memory lives as
// long as the simulator: stopping and starting again keeps its contents.
class PlcSimulator {
public:
    // address: a dotted IPv4 address or a host name (first IPv4 address); empty
    // or "0.0.0.0" serves every local address. Raises a VexlorException for a
    // file that cannot be served or a name that does not resolve.
    // port 0: the protocol's own.
    explicit PlcSimulator(const std::string& paramFile, const std::string& address = "0.0.0.0",
                          uint16_t port = 0);
    ~PlcSimulator();
    PlcSimulator(const PlcSimulator&) = delete;
    PlcSimulator& operator=(const PlcSimulator&) = delete;

    // Raises a VexlorException when the address cannot be served (in use, not local).
    void start();
    void stop() noexcept;
    bool isRunning() const noexcept;

    // S7: area = data-block number, offset = byte offset in it. Modbus: area +
    // offset = byte address in the host-order image of the registers, the bytes
    // the library's transfer buffer holds. Bytes outside the served memory raise.
    std::vector<uint8_t> read(uint64_t area, uint64_t offset, size_t length) const;
    void poke(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes);
    // Modbus only: holding registers by word address.
    std::vector<uint16_t> readRegisters(size_t first, size_t count) const;
    void pokeRegisters(size_t first, const std::vector<uint16_t>& words);

    // Every reply from now on waits this long first.
    void setReplyDelay(std::chrono::milliseconds delay);
    // S7: the PDU size granted to every client (240, 480 or 960), before start; raises a
    // VexlorException for another size or a Modbus controller.
    void setPduSize(uint16_t bytes);
    // Modbus: the transactions of a client served side by side (1 to 16), the others
    // queued.
    void setDepth(int transactions);
    // S7: the jobs in flight granted to a client and served side by side (1 to 8), each
    // after the reply delay, before start; more than 1 is served by a server of our own
    // (Snap7's answers a client's jobs one after the other), data blocks only. Raises a
    // VexlorException for Modbus.
    void setJobs(int jobs);
    // Puts another checksum into the header device, e.g. to test a mismatch.
    void setChecksum(uint32_t checksum);

    const MemoryLayout& getLayout() const noexcept { return layout_; }
    const std::string& getAddress() const noexcept { return address_; }
    uint16_t getPort() const noexcept;
    // "address", or "address:port" when the port is not the protocol's own.
    std::string getEndpoint() const;
    // A TCP port from 1 to 65535 in plain digits; std::invalid_argument otherwise.
    static uint16_t whichPort(const std::string& text);
    // The values of --reply-delay (whole milliseconds, 0 to 999999) and --pdu (240, 480
    // or 960); raise std::invalid_argument telling what they take.
    static std::chrono::milliseconds whichDelay(const std::string& text);
    static uint16_t whichPduSize(const std::string& text);
    // The values of --depth (1 to 16) and --jobs (1 to 8).
    static int whichDepth(const std::string& text);
    static int whichJobs(const std::string& text);
    // What is served, e.g. "S7, 3 data blocks" or "Modbus, 1006 holding registers".
    std::string describe() const;

private:
    static std::string resolve(const std::string& address);
    uint16_t ownPort() const noexcept;
    ModbusServer& modbus() const;

    MemoryLayout layout_;
    std::string address_;
    uint16_t port_;
    std::unique_ptr<PlcServer> server_;
    ModbusServer* registers_ = nullptr;
};

}  // namespace VexlorSim

#endif
