/*
 * Plays an S7 controller in memory: the data blocks live in a map of byte vectors, and the Snap7
 * server hands its read and write requests to a callback that logs them and copies bytes to or
 * from that map. Test code reaches the same map through the byte and word accessors. One mutex
 * guards the blocks, the request log and the delay, since requests arrive on server threads while
 * a test runs. Blocks can be added or removed before or after the server starts.
 */
#include "RecordingS7Server.h"

#ifdef SNAP7_LIBMAIN_HEADER
#include <snap7_libmain.h>
#define VEXLOR_S7_HANDLE(h) (h)
#else
#include <snap7.h>
#define VEXLOR_S7_HANDLE(h) (&(h))
#endif

#include <cstring>
#include <thread>

namespace vexlor_test {

RecordingS7Server::RecordingS7Server() : server_(Srv_Create()) {
    // The object's address is the callback's user pointer, so the object must stay in place while
    // the server exists.
    Srv_SetRWAreaCallback(server_, reinterpret_cast<pfn_RWAreaCallBack>(&callback), this);
}

RecordingS7Server::~RecordingS7Server() {
    stop();
    S7Object server = server_;
    Srv_Destroy(VEXLOR_S7_HANDLE(server));
}

int RecordingS7Server::callback(void* self, int /*sender*/, int operation, void* tag, void* data) {
    const TS7Tag& t = *static_cast<TS7Tag*>(tag);
    if (t.Area != S7AreaDB || t.WordLen != S7WLByte) return 1;
    return static_cast<RecordingS7Server*>(self)->serve(
        operation == OperationWrite, t.DBNumber, t.Start, t.Size, static_cast<uint8_t*>(data));
}

// Logs the request before looking at the block, so refused requests appear in the log too. The
// lock is released for the sleep, so a test can change blocks meanwhile; the lookup afterwards
// sees that change.
int RecordingS7Server::serve(bool write, int db, int start, int size, uint8_t* data) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({write, db, start, size});
        delay = delay_;
    }
    // The reply waits: the client's call takes at least this long.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = blocks_.find(db);
    // The sign checks come before the casts, which would turn negatives into huge sizes. With a
    // 108-byte block, start 72 and size 36 end exactly at 108 and pass; start 74 is refused.
    if (found == blocks_.end() || start < 0 || size < 0 ||
        static_cast<size_t>(start) + static_cast<size_t>(size) > found->second.size())
        return 1;
    uint8_t* area = found->second.data() + start;
    if (write)
        std::memcpy(area, data, static_cast<size_t>(size));
    else
        std::memcpy(data, area, static_cast<size_t>(size));
    return 0;
}

void RecordingS7Server::addDataBlock(int db, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a block that exists resizes it and zeroes its old content.
    blocks_[db].assign(size, 0);
}

void RecordingS7Server::removeDataBlock(int db) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.erase(db);
}

std::vector<uint8_t> RecordingS7Server::bytes(int db) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.at(db);
}

void RecordingS7Server::setBytes(int db, size_t offset, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(blocks_.at(db).data() + offset, data.data(), data.size());
}

uint16_t RecordingS7Server::word(int db, size_t offset) const {
    const std::vector<uint8_t> all = bytes(db);
    // High byte first: bytes 0x12, 0x34 give 0x1234. An unknown block or an offset past the end
    // throws.
    return static_cast<uint16_t>(all.at(offset) << 8 | all.at(offset + 1));
}

void RecordingS7Server::setWord(int db, size_t offset, uint16_t value) {
    setBytes(db, offset, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xff)});
}

void RecordingS7Server::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::vector<S7Request> RecordingS7Server::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RecordingS7Server::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

int RecordingS7Server::start(const std::string& address) {
    const int err = Srv_StartTo(server_, address.c_str());
    // Set only on success, so stopping after a failed start does nothing.
    running_ = err == 0;
    return err;
}

void RecordingS7Server::stop() {
    if (!running_) return;
    Srv_Stop(server_);
    running_ = false;
}

}  // namespace vexlor_test
