// The four parameter files of the transfer suites (S7 and Modbus, block and device
// mode): the same class BlkClass with blocks Acq (read-only, 36 bytes), Setting
// (write-only, 12 bytes) and Param (read-write, 4 bytes), and devices first, second,
// third listed out of address order.
#ifndef VEXLOR_TESTS_TRANSFER_TRANSFERLAYOUTS_H
#define VEXLOR_TESTS_TRANSFER_TRANSFERLAYOUTS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "TransferPeers.h"

namespace vexlor_test {

constexpr uint64_t acqSize = 36;
constexpr uint64_t settingSize = 12;
constexpr uint64_t paramSize = 4;
constexpr const char* deviceNames[3] = {"first", "second", "third"};

struct Layout {
    const char* name;
    const char* file;
    bool s7;
    bool blockMode;
    uint64_t acq, setting, param;  // block addresses
    uint64_t device[3];            // addresses of first, second, third
    uint64_t window;               // area of the custom windows

    // Where byte `byte` of device d's copy of a block lies at the controller.
    std::pair<uint64_t, uint64_t> at(uint64_t block, uint64_t memSize, int d, uint64_t byte) const {
        if (blockMode) return {block, memSize * device[d] + byte};
        return {device[d], block + byte};
    }
    // The word at that byte, as a peer holds it.
    uint16_t word(const Peer& peer, uint64_t block, uint64_t memSize, int d, uint64_t byte) const {
        const auto where = at(block, memSize, d, byte);
        return peer.word(where.first, where.second);
    }
    void setWord(Peer& peer, uint64_t block, uint64_t memSize, int d, uint64_t byte,
                 uint16_t value) const {
        const auto where = at(block, memSize, d, byte);
        peer.setWord(where.first, where.second, value);
    }

    std::unique_ptr<Peer> makePeer(const std::string& address) const {
        if (!s7) return std::make_unique<ModbusPeer>(address);
        std::vector<int> dbs = {static_cast<int>(window)};
        if (blockMode) {
            for (uint64_t block : {acq, setting, param}) dbs.push_back(static_cast<int>(block));
        } else {
            for (uint64_t d : device) dbs.push_back(static_cast<int>(d));
        }
        // Large enough for the 3-device buffer of Acq and for every device area.
        return std::make_unique<S7Peer>(address, dbs, 3 * acqSize);
    }
};

inline const Layout layouts[] = {
    {"S7BlockMode", "blk_s7_block.vexlorparam", true, true, 10, 11, 12, {2, 0, 1}, 5},
    {"S7DeviceMode", "blk_s7_device.vexlorparam", true, false, 0, 40, 60, {22, 20, 21}, 5},
    {"ModbusBlockMode", "blk_mb_block.vexlorparam", false, true, 1000, 2000, 3000, {2, 0, 1}, 5000},
    {"ModbusDeviceMode",
     "blk_mb_device.vexlorparam",
     false,
     false,
     0,
     40,
     60,
     {10200, 10000, 10100},
     5000},
};

inline std::ostream& operator<<(std::ostream& out, const Layout& layout) {
    return out << layout.name;
}

inline std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << (seen.write ? "write " : "read ") << seen.where << "/" << seen.length;
}

}  // namespace vexlor_test

#endif
