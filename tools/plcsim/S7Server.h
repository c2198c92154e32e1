#ifndef VEXLOR_TOOLS_PLCSIM_S7SERVER_H
#define VEXLOR_TOOLS_PLCSIM_S7SERVER_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "PlcServer.h"
#include "ReplyDelay.h"
#include "S7Answerer.h"
#include "S7JobServer.h"

namespace VexlorSim {

// Serves data blocks on port 102 through Snap7's server. The blocks are our own
// memory: Snap7 hands every data-block read and write to us, which lets us check
// the bounds, hold our lock and delay the reply. Kept free of Snap7's headers.
class S7Server : public PlcServer, public S7Memory {
public:
    // Data-block number to size in bytes, all zero at first.
    explicit S7Server(const std::map<uint16_t, size_t>& dataBlocks);
    ~S7Server() override;
    S7Server(const S7Server&) = delete;
    S7Server& operator=(const S7Server&) = delete;

    void start(const std::string& address, uint16_t port) override;
    void stop() noexcept override;
    bool isRunning() const noexcept override { return running_; }

    // area = data-block number, offset = byte offset in it.
    std::vector<uint8_t> read(uint64_t area, uint64_t offset, size_t length) const override;
    void write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) override;

    void setReplyDelay(std::chrono::milliseconds delay) override { delay_.set(delay); }
    void setPduSize(uint16_t bytes) override { pduSize_ = bytes; }
    // Jobs of a client served side by side, before start: Snap7's server answers them one
    // after the other, so more than 1 is served by a server of our own (S7JobServer).
    void setInFlight(int count) override;

    uint8_t read(uint16_t db, size_t offset, size_t length, uint8_t* out) override;
    uint8_t write(uint16_t db, size_t offset, size_t length, const uint8_t* in) override;

private:
    friend struct S7AreaHook;

    // One data-block request of a client; false refuses it.
    bool serve(bool isWrite, int dbNumber, int start, int length, uint8_t* data);
    const std::vector<uint8_t>& checkedBlock(uint64_t area, uint64_t offset, size_t length) const;

    uintptr_t server_;
    std::atomic<bool> running_{false};
    int32_t pduSize_ = 0;  // granted whatever is asked; 0: the client's proposal
    int jobs_ = 1;
    std::unique_ptr<S7JobServer> own_;  // serving instead of Snap7's, with jobs_ above 1
    mutable std::mutex memoryMutex_;
    std::map<uint16_t, std::vector<uint8_t>> dataBlocks_;
    ReplyDelay delay_;
};

}  // namespace VexlorSim

#endif
