// An S7 controller that answers at once, for the benchmarks: the simulator's answers
// (S7Answerer: the COTP connection confirm, the setup communication granting at most the
// PDU size and the parallel jobs it is given, multi-item DB reads and writes) from an
// in-memory image. A child
// process waits in poll() on every listener and client; nothing sleeps, and once a
// client is connected nothing is allocated. A frame it does not understand closes
// that client and is kept as lastError().
//
// A process of its own: its descriptors (thousands of listeners and links) then take
// no numbers from the benchmark's process, where Snap7 needs numbers below FD_SETSIZE
// and takes the lowest free one while other threads may be opening theirs. The image,
// the reply delay and the last error live in memory shared with the child.
#ifndef VEXLOR_BENCH_SUPPORT_S7BENCHPEER_H
#define VEXLOR_BENCH_SUPPORT_S7BENCHPEER_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "S7Answerer.h"

namespace vexlor_bench {

struct S7PeerSettings {
    uint16_t pduSize = 960;
    uint16_t parallelJobs = 8;
};

class S7BenchPeer {
public:
    // Serves port `port` of each address (dotted IPv4).
    S7BenchPeer(std::vector<std::string> addresses, S7PeerSettings settings, uint16_t port = 102);
    ~S7BenchPeer();
    S7BenchPeer(const S7BenchPeer&) = delete;
    S7BenchPeer& operator=(const S7BenchPeer&) = delete;

    // Data block `number` of `size` zero bytes, to be filled before start().
    uint8_t* addDataBlock(uint16_t number, size_t size);
    // A copy of bytes of a block as the peer holds them.
    std::vector<uint8_t> read(uint16_t number, size_t offset, size_t length) const;

    // Empty once every address is served, else why not.
    std::string start();
    void stop() noexcept;
    pid_t pid() const noexcept { return child_; }
    std::string lastError() const;
    // Every reply from now on waits this long (kept in a queue, not slept).
    void setReplyDelay(std::chrono::milliseconds delay) noexcept;

private:
    struct Client;
    struct Shared;
    class SharedMemory;
    using Clock = std::chrono::steady_clock;
    struct Block {
        uint8_t* data;
        size_t size;
    };
    // The image's data blocks, as the answerer reads and writes them.
    class Memory : public VexlorSim::S7Memory {
    public:
        explicit Memory(const std::map<uint16_t, Block>& blocks) : blocks_(blocks) {}
        uint8_t read(uint16_t db, size_t offset, size_t length, uint8_t* out) override;
        uint8_t write(uint16_t db, size_t offset, size_t length, const uint8_t* in) override;

    private:
        uint8_t* find(uint16_t db, size_t offset, size_t length);

        const std::map<uint16_t, Block>& blocks_;
        uint8_t code_ = ITEM_OK;
    };

    void run();
    void accept(int epoll, int listener);
    void drop(Client& client);
    void flushDue(Clock::time_point now);
    bool serve(Client& client);
    bool answerFrames(Client& client);
    bool answer(Client& client, const uint8_t* frame, size_t length);
    void queueReply(Client& client, const uint8_t* reply, size_t length);
    bool flush(Client& client, Clock::time_point now);
    // Whether a delayed reply waits, and how long until the first is due.
    bool pollTimeout(Clock::time_point now, timespec& wait) const;
    bool fail(const std::string& why);

    std::vector<std::string> addresses_;
    S7PeerSettings settings_;
    uint16_t port_;
    std::vector<int> listeners_;
    std::vector<Client> clients_;  // by slot; a free slot's fd is -1
    // When a delayed reply is due and whose (slot): one a reply, in order.
    std::deque<std::pair<Clock::time_point, size_t>> due_;
    std::vector<std::unique_ptr<SharedMemory>> memory_;
    std::map<uint16_t, Block> blocks_;
    Memory image_{blocks_};
    Shared* shared_;
    pid_t child_ = -1;
};

}  // namespace vexlor_bench

#endif
