#include "MemoryLayout.h"

#include <algorithm>
#include <cstring>

namespace VexlorSim {

using Vexlor::VexlorException;

namespace {

// An S7 data block holds at most 65,535 bytes, and Snap7's client moves no more.
constexpr uint64_t s7Limit = 65535;
// The Modbus connection keeps area, offset and length to 16 bits each, and the
// word address of their sum as well: 65,536 registers of 2 bytes.
constexpr uint64_t modbusFieldLimit = 65535;
constexpr uint64_t modbusImageSize = 2 * 65536;

const char* const headerLabel = "VexlorHeader";
const char* const checksumName = "_checksum";

std::string decimal(uint64_t value) { return std::to_string(value); }

uint64_t sum(uint64_t a, uint64_t b, const std::string& what) {
    uint64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, what);
    return result;
}

}  // namespace

// The library's own model of the file: the memory served is the memory it reads.
MemoryLayout::MemoryLayout(const std::string& paramFile) : paramFile_(paramFile) {
    const Vexlor::ParamModel model = Vexlor::ParamModel::read(paramFile_);
    const Vexlor::PLC& plc = model.requireController();
    readController(plc);
    for (const Vexlor::ParamPlacement& placement : model.getPlacements()) addArea(placement);
    placeChecksum(plc);
    if (protocol_ == Protocol::Modbus) addBaseRegister();
}

void MemoryLayout::readController(const Vexlor::PLC& plc) {
    if (Vexlor::FamilyRules::protocolOf(plc.getSystem()) == Vexlor::CNVProtocol)
        throw VexlorException(VEXLOR_HERE, Vexlor::DATA_UNKNOWN_PLC_MANUFACTURER,
                              plc.getBrand() + " (no simulator for its controllers)");
    protocol_ = Vexlor::FamilyRules::protocolOf(plc.getSystem()) == Vexlor::S7Protocol
                    ? Protocol::S7
                    : Protocol::Modbus;
    bigEndian_ = Vexlor::FamilyRules::isBigEndian(Vexlor::FamilyRules::brandOf(plc.getBrand()));
    blockMode_ = Vexlor::PLC::whichProtocolMode(plc.getProtocolMode()) == Vexlor::BlockMode;
    baseAddress_ = static_cast<int64_t>(plc.getBaseAddress());
    checksum_ = static_cast<uint32_t>(plc.getLocalChecksum());
}

// The register the checksum comparison reads; another format is the library's to refuse
// on connect, and nothing is written then.
void MemoryLayout::placeChecksum(const Vexlor::PLC& plc) {
    const auto& devices = plc.getDeviceMap();
    const auto header = std::find_if(devices.begin(), devices.end(),
                                     [](const auto& entry) { return entry.first == headerLabel; });
    if (header == devices.end()) return;
    const Vexlor::Device& device = *header->second;
    const std::string registers = " " + device.getRegisterList() + " ";
    if (registers.find(std::string(" ") + checksumName + " ") == std::string::npos) return;
    const Vexlor::Register& reg = *device.getRegister(checksumName);
    if (reg.getFormat() != Vexlor::uInt32 || !reg.isScalar()) return;
    const Vexlor::AccessType side = reg.hasInputAccess() ? Vexlor::Input : Vexlor::Output;
    const Vexlor::MemoryArea area = device.getBlockArea(reg.getBlockName(), side);
    checksumPosition_ = MemoryPosition{area.area, area.offset + reg.getAddress()};
}

void MemoryLayout::addArea(const Vexlor::ParamPlacement& placement) {
    const std::string what = placement.device.empty()
                                 ? "block " + placement.block
                                 : "device " + placement.device + ", block " + placement.block;
    const Vexlor::MemoryArea& area = placement.area;
    if (protocol_ == Protocol::S7) {
        addDataBlock(area.area, sum(area.offset, area.length, what), what);
    } else {
        addRegisters(area.area, area.offset, area.length, what);
    }
}

void MemoryLayout::addDataBlock(uint64_t number, uint64_t end, const std::string& what) {
    // Checked before the cast below, which would turn number 65537 into data block 1.
    if (number > s7Limit)
        throw VexlorException(VEXLOR_HERE, "The S7 data-block number " + decimal(number) + " of " +
                                               what + " is above " + decimal(s7Limit));
    if (end > s7Limit)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                              "data block " + decimal(number) + " of " + what + " would hold " +
                                  decimal(end) + " bytes, an S7 data block at most " +
                                  decimal(s7Limit));
    // A number seen for the first time starts at size 0. Later placements in the same data block
    // can only enlarge it: ends of 20 and 26 leave 26 bytes.
    size_t& size = dataBlocks_[static_cast<uint16_t>(number)];
    size = std::max<size_t>(size, end);
}

void MemoryLayout::addRegisters(uint64_t area, uint64_t offset, uint64_t length,
                                const std::string& what) {
    // The three single limits are tested first, so the sum of the fields cannot overflow.
    if (area > modbusFieldLimit || offset > modbusFieldLimit || length > modbusFieldLimit ||
        area + offset + length > modbusImageSize)
        throw VexlorException(VEXLOR_HERE, "The Modbus memory of " + what + " (byte address " +
                                               decimal(area) + " + " + decimal(offset) + ", " +
                                               decimal(length) +
                                               " bytes) lies beyond the 65536 holding registers");
    // An odd end rounds up to a whole register: area 100 with 5 bytes ends at byte 105 and needs
    // 53 registers.
    registerCount_ = std::max<size_t>(registerCount_, (area + offset + length + 1) / 2);
}

void MemoryLayout::addBaseRegister() {
    // The connection proves the controller answers by reading this register, with
    // the base address taken as a signed 32-bit number and the word address to 16 bits.
    const int32_t base = static_cast<int32_t>(baseAddress_);
    // Base address 32770 gives register 16385, hence at least 16386 registers. A negative base
    // wraps: -2 becomes register 65535 and asks for the full 65536.
    const uint16_t reg = static_cast<uint16_t>(base / 2);
    registerCount_ = std::max<size_t>(registerCount_, size_t{reg} + 1);
}

// Encodes the value passed in, not the stored checksum_. For 0x01020304 the big-endian bytes are
// 01 02 03 04; the other branch stores the words 0x0304 and 0x0102, which a little-endian host
// holds as 04 03 02 01.
std::vector<uint8_t> MemoryLayout::encodeChecksum(uint32_t checksum) const {
    if (bigEndian_)
        return {static_cast<uint8_t>(checksum >> 24), static_cast<uint8_t>(checksum >> 16),
                static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum)};
    // Modbus memory is served as the host-order image of its 16-bit registers, and
    // these controllers keep a 32-bit value low word first.
    const uint16_t words[2] = {static_cast<uint16_t>(checksum & 0xFFFF),
                               static_cast<uint16_t>(checksum >> 16)};
    std::vector<uint8_t> bytes(sizeof(words));
    // Copying the words as they lie in memory keeps the host's byte order, which fixed shifts
    // would not.
    std::memcpy(bytes.data(), words, sizeof(words));
    return bytes;
}

}  // namespace VexlorSim
