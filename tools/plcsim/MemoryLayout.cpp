#include "MemoryLayout.h"

#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <algorithm>
#include <cstring>

namespace VexlorSim {

using Vexlor::ElementXML;
using Vexlor::StringUtilities;
using Vexlor::VexlorException;
using Vexlor::XMLParser;

namespace {

// An S7 data block holds at most 65,535 bytes, and Snap7's client moves no more.
constexpr uint64_t s7Limit = 65535;
// The Modbus connection keeps area, offset and length to 16 bits each, and the
// word address of their sum as well: 65,536 registers of 2 bytes.
constexpr uint64_t modbusFieldLimit = 65535;
constexpr uint64_t modbusImageSize = 2 * 65536;

const char* const headerLabel = "VexlorHeader";
const char* const checksumName = "_checksum";

template <typename T>
T readNumber(const ElementXML& element, const std::string& attribute) {
    T value{};
    StringUtilities::fromString(value, element.getAttribute(attribute));
    return value;
}

std::string readKeyword(const ElementXML& element, const std::string& attribute) {
    std::string keyword = element.getAttribute(attribute);
    StringUtilities::toLower(keyword);
    return keyword;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

uint64_t product(uint64_t a, uint64_t b, const std::string& what) {
    uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, what);
    return result;
}

uint64_t sum(uint64_t a, uint64_t b, const std::string& what) {
    uint64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE, what);
    return result;
}

}  // namespace

// The tree the library builds its controllers from, read once through the same cache.
MemoryLayout::MemoryLayout(const std::string& paramFile) : paramFile_(paramFile) {
    XMLParser::init();
    const std::shared_ptr<const ElementXML> root = Vexlor::ParamFileCache::read(paramFile_);
    root->requireRoot("VEXLOR-Param");
    checksum_ =
        readNumber<uint32_t>(root->requireFirst({"Mapping-Info", "Deployment"}), "checksum");
    readController(root->requireFirst({"VEXLOR-Mapping"}));
    if (protocol_ == Protocol::Modbus) addBaseRegister();
}

void MemoryLayout::readController(const ElementXML& mapping) {
    const std::string brand = readKeyword(mapping, "plc-brand");
    const std::string system = readKeyword(mapping, "plc-system");
    const std::string mode = readKeyword(mapping, "protocol");
    chooseEncoding(brand);
    chooseProtocol(system);
    chooseMode(mode);
    baseAddress_ = readNumber<int64_t>(mapping, "address");
    for (const auto& classElement : mapping.childList_) readClass(*classElement);
}

void MemoryLayout::chooseEncoding(const std::string& brand) {
    if (brand == "siemens") {
        bigEndian_ = true;
    } else if (brand == "schneider" || brand == "rabbit" || brand == "beckhoff") {
        bigEndian_ = false;
    } else {
        throw VexlorException(
            VEXLOR_HERE, Vexlor::DATA_UNKNOWN_PLC_MANUFACTURER,
            brand == "ni" ? brand + " (no simulator for its controllers)" : brand);
    }
}

void MemoryLayout::chooseProtocol(const std::string& system) {
    if (system == "step-7" || system == "tia-portal") {
        protocol_ = Protocol::S7;
    } else if (system == "unity pro" || system == "twincat" || system == "standard-c") {
        protocol_ = Protocol::Modbus;
    } else {
        throw VexlorException(
            VEXLOR_HERE, Vexlor::DATA_UNKNOWN_PLC_SYSTEM,
            system == "labview" ? system + " (no simulator for its controllers)" : system);
    }
}

void MemoryLayout::chooseMode(const std::string& mode) {
    if (mode != "block_mode" && mode != "device_mode")
        throw VexlorException(VEXLOR_HERE, Vexlor::DATA_UNKNOWN_PROTOCOL_MODE, mode);
    blockMode_ = mode == "block_mode";
}

void MemoryLayout::readClass(const ElementXML& classElement) {
    const std::string className = classElement.getAttribute("name");
    // The name goes into a single-quoted XPath literal.
    if (className.find('\'') != std::string::npos)
        throw VexlorException(VEXLOR_HERE,
                              "The class name " + className + " contains a single quote");
    // The class's own children, as the library takes them: no query over the whole file
    // per class.
    const std::string path = "/VEXLOR-Param/VEXLOR-Mapping/VEXLOR-Class[@name='" + className + "']";
    const std::vector<const ElementXML*> blockElements =
        classElement.requireChildren("Block", path);
    const std::vector<const ElementXML*> instanceElements =
        classElement.requireChildren("Instance", path);

    std::vector<Device> devices;
    for (const auto& instance : instanceElements)
        devices.push_back(
            {instance->getAttribute("label"), readNumber<uint64_t>(*instance, "address")});
    // The library builds a class's devices before its blocks: a block-mode buffer
    // counts the devices of every class read so far, this one included.
    deviceCount_ += devices.size();

    std::vector<Block> blocks;
    for (const auto& element : blockElements)
        blocks.push_back({element->getAttribute("name"), readNumber<uint64_t>(*element, "mem-size"),
                          readNumber<uint64_t>(*element, "address"), element});
    for (const Block& block : blocks)
        blockMode_ ? placeBlockMode(block, devices) : placeDeviceMode(block, devices);

    const auto header = std::find_if(devices.begin(), devices.end(),
                                     [](const Device& d) { return d.label == headerLabel; });
    if (header != devices.end() && !checksumPosition_) placeChecksum(blocks, *header);
}

void MemoryLayout::placeBlockMode(const Block& block, const std::vector<Device>& devices) {
    const std::string what = "block " + block.name;
    const uint64_t bufferSize = product(block.memSize, deviceCount_, what);
    for (const Device& device : devices) {
        const uint64_t end = sum(product(device.address, block.memSize, what), block.memSize, what);
        if (end > bufferSize)
            throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                                  decimal(bufferSize) + " bytes of " + what +
                                      " leave no room for device " + device.label + " (address " +
                                      decimal(device.address) + ")");
    }
    addArea(block.address, 0, bufferSize, what);
}

void MemoryLayout::placeDeviceMode(const Block& block, const std::vector<Device>& devices) {
    for (const Device& device : devices)
        addArea(device.address, block.address, block.memSize,
                "device " + device.label + ", block " + block.name);
}

void MemoryLayout::placeChecksum(const std::vector<Block>& blocks, const Device& header) {
    for (const Block& block : blocks) {
        for (const auto& reg : block.element->childList_) {
            if (reg->getAttribute("name") != checksumName) continue;
            // Another format is the library's to refuse on connect: nothing is written.
            const std::string format = readKeyword(*reg, "format");
            if (format != "uint32" && format != "dword") return;
            const uint64_t address = readNumber<uint64_t>(*reg, "address");
            if (address > block.memSize || block.memSize - address < 4)
                throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                                      decimal(block.memSize) + " bytes of block " + block.name +
                                          " leave no room for register " + checksumName);
            checksumPosition_ =
                blockMode_ ? MemoryPosition{block.address, header.address * block.memSize + address}
                           : MemoryPosition{header.address, block.address + address};
            return;
        }
    }
}

void MemoryLayout::addArea(uint64_t area, uint64_t offset, uint64_t length,
                           const std::string& what) {
    if (protocol_ == Protocol::S7) {
        addDataBlock(area, sum(offset, length, what), what);
    } else {
        addRegisters(area, offset, length, what);
    }
}

void MemoryLayout::addDataBlock(uint64_t number, uint64_t end, const std::string& what) {
    if (number > s7Limit)
        throw VexlorException(VEXLOR_HERE, "The S7 data-block number " + decimal(number) + " of " +
                                               what + " is above " + decimal(s7Limit));
    if (end > s7Limit)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                              "data block " + decimal(number) + " of " + what + " would hold " +
                                  decimal(end) + " bytes, an S7 data block at most " +
                                  decimal(s7Limit));
    size_t& size = dataBlocks_[static_cast<uint16_t>(number)];
    size = std::max<size_t>(size, end);
}

void MemoryLayout::addRegisters(uint64_t area, uint64_t offset, uint64_t length,
                                const std::string& what) {
    if (area > modbusFieldLimit || offset > modbusFieldLimit || length > modbusFieldLimit ||
        area + offset + length > modbusImageSize)
        throw VexlorException(VEXLOR_HERE, "The Modbus memory of " + what + " (byte address " +
                                               decimal(area) + " + " + decimal(offset) + ", " +
                                               decimal(length) +
                                               " bytes) lies beyond the 65536 holding registers");
    registerCount_ = std::max<size_t>(registerCount_, (area + offset + length + 1) / 2);
}

void MemoryLayout::addBaseRegister() {
    // The connection proves the controller answers by reading this register, with
    // the base address taken as a signed 32-bit number and the word address to 16 bits.
    const int32_t base = static_cast<int32_t>(baseAddress_);
    const uint16_t reg = static_cast<uint16_t>(base / 2);
    registerCount_ = std::max<size_t>(registerCount_, size_t{reg} + 1);
}

std::vector<uint8_t> MemoryLayout::encodeChecksum(uint32_t checksum) const {
    if (bigEndian_)
        return {static_cast<uint8_t>(checksum >> 24), static_cast<uint8_t>(checksum >> 16),
                static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum)};
    // Modbus memory is served as the host-order image of its 16-bit registers, and
    // these controllers keep a 32-bit value low word first.
    const uint16_t words[2] = {static_cast<uint16_t>(checksum & 0xFFFF),
                               static_cast<uint16_t>(checksum >> 16)};
    std::vector<uint8_t> bytes(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));
    return bytes;
}

}  // namespace VexlorSim
