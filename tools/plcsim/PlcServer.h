#ifndef VEXLOR_TOOLS_PLCSIM_PLCSERVER_H
#define VEXLOR_TOOLS_PLCSIM_PLCSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VexlorSim {

// The protocol side of the simulator: serves one controller's memory on one
// address. Positions are (area, offset) as the controller's connection gives
// them: for S7 the data-block number and the byte offset in it, for Modbus two
// byte addresses whose sum is the position in the registers' host-order image.
// This header stays C++14 so that the Snap7 side can include it.
class PlcServer {
public:
    virtual ~PlcServer() = default;

    // Raises a VexlorException when the address and port cannot be served; port 0 is
    // the protocol's own (102 for S7, 502 for Modbus).
    virtual void start(const std::string& address, uint16_t port) = 0;
    virtual void stop() noexcept = 0;
    virtual bool isRunning() const noexcept = 0;

    // Both raise a VexlorException for bytes outside the served memory.
    virtual std::vector<uint8_t> read(uint64_t area, uint64_t offset, size_t length) const = 0;
    virtual void write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) = 0;

    virtual void setReplyDelay(std::chrono::milliseconds delay) = 0;
    // The PDU size an S7 server grants whatever the client asks (0: the client's
    // proposal); before start. Raises a VexlorException for a protocol without one.
    virtual void setPduSize(uint16_t bytes) = 0;
    // Requests of a client served side by side, 1 at first: Modbus transactions, S7 jobs
    // (what the server grants at the setup).
    virtual void setInFlight(int count) = 0;
};

}  // namespace VexlorSim

#endif
