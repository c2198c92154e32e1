#ifndef VEXLOR_TESTS_S7TESTSERVER_H
#define VEXLOR_TESTS_S7TESTSERVER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexlor_test {

// A Snap7 server playing an S7 controller: data blocks of our own memory, served
// on port 102 of one address.
class S7TestServer {
public:
    S7TestServer();
    ~S7TestServer();
    S7TestServer(const S7TestServer&) = delete;
    S7TestServer& operator=(const S7TestServer&) = delete;

    // Registers (or replaces) data block `number` of `size` zero bytes.
    std::vector<uint8_t>& addDataBlock(uint16_t number, size_t size);
    std::vector<uint8_t>& dataBlock(uint16_t number) { return blocks_.at(number); }
    void removeDataBlock(uint16_t number);

    // 0 on success, a Snap7 error number otherwise.
    int start(const std::string& address);
    void stop();
    bool isRunning() const noexcept { return running_; }

    // Serializes with the server's own access to a block.
    void lock(uint16_t number);
    void unlock(uint16_t number);

private:
    uintptr_t server_;
    bool running_ = false;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
};

// Snap7 client calls for tests, the same for both header flavours.
class S7TestClient {
public:
    S7TestClient();
    ~S7TestClient();
    S7TestClient(const S7TestClient&) = delete;
    S7TestClient& operator=(const S7TestClient&) = delete;

    int connect(const std::string& address, int rack, int slot, uint16_t port = 102);
    // The PDU size asked for by the next connect; the one the server granted.
    int setPduRequest(int bytes);
    int negotiatedPduLength();
    int dbRead(int db, int start, int size, void* data);
    int dbWrite(int db, int start, int size, void* data);
    // A read that Snap7's client makes on its own thread; waitAsync until it is done (its
    // result), at most timeoutMs.
    int dbReadAsync(int db, int start, int size, void* data);
    int waitAsync(int timeoutMs);
    // Bytes of several data blocks in one multi-variable read or write (20 at most,
    // within the PDU); 0, or Snap7's error, or the first item's.
    struct DbArea {
        int db;
        int start;
        int size;
        void* data;
    };
    int dbReadMulti(const std::vector<DbArea>& areas);
    int dbWriteMulti(const std::vector<DbArea>& areas);
    static std::string errorText(int err);

private:
    uintptr_t client_;
};

}  // namespace vexlor_test

#endif
