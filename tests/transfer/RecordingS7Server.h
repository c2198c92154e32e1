#ifndef VEXLOR_TESTS_TRANSFER_RECORDINGS7SERVER_H
#define VEXLOR_TESTS_TRANSFER_RECORDINGS7SERVER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexlor_test {

// One data-block request as the server received it.
struct S7Request {
    bool write;
    int db;
    int start;
    int size;
};

// A Snap7 server playing an S7 controller whose data blocks are served through the
// server's read/write callback: every request is recorded, may be delayed, and a data
// block can be taken away and given back while the server runs.
class RecordingS7Server {
public:
    RecordingS7Server();
    ~RecordingS7Server();
    RecordingS7Server(const RecordingS7Server&) = delete;
    RecordingS7Server& operator=(const RecordingS7Server&) = delete;

    void addDataBlock(int db, size_t size);
    void removeDataBlock(int db);
    std::vector<uint8_t> bytes(int db) const;
    void setBytes(int db, size_t offset, const std::vector<uint8_t>& data);
    // Big-endian words, as an S7 controller holds them.
    uint16_t word(int db, size_t offset) const;
    void setWord(int db, size_t offset, uint16_t value);

    void setDelay(std::chrono::milliseconds delay);
    std::vector<S7Request> requests() const;
    void clearRequests();

    // 0 on success, a Snap7 error number otherwise.
    int start(const std::string& address);
    void stop();

private:
    static int callback(void* self, int sender, int operation, void* tag, void* data);
    int serve(bool write, int db, int start, int size, uint8_t* data);

    uintptr_t server_;
    bool running_ = false;
    mutable std::mutex mutex_;
    std::map<int, std::vector<uint8_t>> blocks_;
    std::vector<S7Request> requests_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace vexlor_test

#endif
