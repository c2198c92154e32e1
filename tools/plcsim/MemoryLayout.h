#ifndef VEXLOR_TOOLS_PLCSIM_MEMORYLAYOUT_H
#define VEXLOR_TOOLS_PLCSIM_MEMORYLAYOUT_H

#include <vexlor/vexlor.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace VexlorSim {

enum class Protocol { S7, Modbus };

// A place in the served memory as the controller's connection addresses it.
struct MemoryPosition {
    uint64_t area;
    uint64_t offset;
};

// The controller memory one parameter file asks for: every place the library's file
// model gives its blocks (in block mode one area per block, as long as the block's
// transfer buffer; in device mode one area per device, holding its blocks at their
// offsets). A file the library refuses, or whose layout does not fit the memory a
// controller has, is refused.
class MemoryLayout {
public:
    // Raises the library's VexlorException for a file it cannot serve.
    explicit MemoryLayout(const std::string& paramFile);

    const std::string& getParamFile() const noexcept { return paramFile_; }
    Protocol getProtocol() const noexcept { return protocol_; }
    bool isBlockMode() const noexcept { return blockMode_; }
    // S7 byte order (Siemens); otherwise 16-bit words with the low word first.
    bool isBigEndian() const noexcept { return bigEndian_; }
    int64_t getBaseAddress() const noexcept { return baseAddress_; }
    uint32_t getChecksum() const noexcept { return checksum_; }
    // Where the header device keeps `_checksum`; none without such a register.
    const std::optional<MemoryPosition>& getChecksumPosition() const noexcept {
        return checksumPosition_;
    }

    // S7: data-block number to size in bytes.
    const std::map<uint16_t, size_t>& getDataBlocks() const noexcept { return dataBlocks_; }
    // Modbus: holding registers 0 up to this count.
    size_t getRegisterCount() const noexcept { return registerCount_; }

    // The checksum as the controller stores it: 4 bytes of the served image.
    std::vector<uint8_t> encodeChecksum(uint32_t checksum) const;

private:
    void readController(const Vexlor::PLC& plc);
    void placeChecksum(const Vexlor::PLC& plc);
    void addArea(const Vexlor::ParamPlacement& placement);
    void addDataBlock(uint64_t number, uint64_t end, const std::string& what);
    void addRegisters(uint64_t area, uint64_t offset, uint64_t length, const std::string& what);
    void addBaseRegister();

    std::string paramFile_;
    Protocol protocol_ = Protocol::S7;
    bool blockMode_ = true;
    bool bigEndian_ = true;
    int64_t baseAddress_ = 0;
    uint32_t checksum_ = 0;
    std::optional<MemoryPosition> checksumPosition_;
    std::map<uint16_t, size_t> dataBlocks_;
    size_t registerCount_ = 0;
};

}  // namespace VexlorSim

#endif
