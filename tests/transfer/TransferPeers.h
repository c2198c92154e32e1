// The controller side of the transfer suites: an S7 server or a Modbus server, seen
// through one interface of 16-bit words at (area, offset) as the transfer actions
// address them, with the requests each served.
#ifndef VEXLOR_TESTS_TRANSFER_TRANSFERPEERS_H
#define VEXLOR_TESTS_TRANSFER_TRANSFERPEERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LibmodbusServer.h"
#include "RecordingS7Server.h"

namespace vexlor_test {

// A request in controller terms: its start as one number, its length in bytes.
struct Seen {
    bool write;
    uint64_t where;
    uint64_t length;
    bool operator==(const Seen& other) const {
        return write == other.write && where == other.where && length == other.length;
    }
};

class Peer {
public:
    virtual ~Peer() = default;
    virtual uint16_t word(uint64_t area, uint64_t offset) const = 0;
    virtual void setWord(uint64_t area, uint64_t offset, uint16_t value) = 0;
    virtual std::vector<Seen> requests() const = 0;
    virtual void clearRequests() = 0;
    // What a transfer of (area, offset, length) looks like at this peer.
    virtual Seen expected(bool write, uint64_t area, uint64_t offset, uint64_t length) const = 0;
};

// Data blocks `dbs` of `size` bytes each on a Snap7 server.
class S7Peer : public Peer {
public:
    S7Peer(const std::string& address, const std::vector<int>& dbs, size_t size) {
        for (int db : dbs) server.addDataBlock(db, size);
        started = server.start(address) == 0;
    }
    uint16_t word(uint64_t area, uint64_t offset) const override {
        return server.word(static_cast<int>(area), offset);
    }
    void setWord(uint64_t area, uint64_t offset, uint16_t value) override {
        server.setWord(static_cast<int>(area), offset, value);
    }
    std::vector<Seen> requests() const override {
        std::vector<Seen> seen;
        for (const S7Request& r : server.requests())
            seen.push_back(expected(r.write, static_cast<uint64_t>(r.db),
                                    static_cast<uint64_t>(r.start), static_cast<uint64_t>(r.size)));
        return seen;
    }
    void clearRequests() override { server.clearRequests(); }
    Seen expected(bool write, uint64_t area, uint64_t offset, uint64_t length) const override {
        return {write, area << 32 | offset, length};
    }

    RecordingS7Server server;
    bool started = false;
};

// Holding registers of a libmodbus server: byte address (area + offset) is word
// (area + offset) / 2.
class ModbusPeer : public Peer {
public:
    explicit ModbusPeer(const std::string& address) { started = server.start(address, 502, 100); }
    uint16_t word(uint64_t area, uint64_t offset) const override {
        return server.reg(static_cast<int>((area + offset) / 2));
    }
    void setWord(uint64_t area, uint64_t offset, uint16_t value) override {
        server.setReg(static_cast<int>((area + offset) / 2), value);
    }
    std::vector<Seen> requests() const override {
        std::vector<Seen> seen;
        for (const ModbusRequest& r : server.requests())
            seen.push_back({r.function == 16, uint64_t{r.address} * 2, uint64_t{r.quantity} * 2});
        return seen;
    }
    void clearRequests() override { server.clearRequests(); }
    Seen expected(bool write, uint64_t area, uint64_t offset, uint64_t length) const override {
        return {write, (area + offset) / 2 * 2, (length + 1) / 2 * 2};
    }

    LibmodbusServer server;
    bool started = false;
};

}  // namespace vexlor_test

#endif
