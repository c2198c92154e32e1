#ifndef VEXLOR_TOOLS_PLCSIM_S7JOBSERVER_H
#define VEXLOR_TOOLS_PLCSIM_S7JOBSERVER_H

#include <cstdint>
#include <string>

#include "ReplyDelay.h"
#include "S7Answerer.h"
#include "ServerLoop.h"

namespace VexlorSim {

// An S7 controller of our own, for what Snap7's server does not do: the jobs of a client
// served side by side up to the jobs it grants, each answered the reply delay after its
// service began, the others queued, and multi-item reads and writes within the PDU it
// grants (S7Answerer). Data blocks only; one thread (ServerLoop).
class S7JobServer {
public:
    S7JobServer(S7Memory& memory, const ReplyDelay& delay, uint16_t pduSize, uint16_t jobs)
        : memory_(memory), delay_(delay), pduSize_(pduSize), jobs_(jobs) {}
    S7JobServer(const S7JobServer&) = delete;
    S7JobServer& operator=(const S7JobServer&) = delete;

    // Raises a VexlorException when the address and port cannot be served.
    void start(const std::string& address, uint16_t port);
    void stop() noexcept { loop_.stop(); }
    bool isRunning() const noexcept { return loop_.isRunning(); }

private:
    class Client;

    S7Memory& memory_;
    const ReplyDelay& delay_;
    const uint16_t pduSize_;
    const uint16_t jobs_;
    ServerLoop loop_;
};

}  // namespace VexlorSim

#endif
