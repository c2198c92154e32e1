// The bytes of a parameter file, through the construction of a controller: every
// refusal must be a VexlorException, never a crash, a leak or a hang. A controller that
// is built is walked through its lists, and every device's registers are imported from
// and exported to its copy in every block buffer, placed as the transfer actions place
// it: a layout the construction let through must keep them inside the buffer.
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

void walk(Vexlor::PLC& plc) {
    (void)plc.getCluster()->getPLCList();
    for (const std::string& label : plc.getDeviceList()) {
        Vexlor::Device& device = *plc.getDevice(label);
        std::vector<std::string> names;
        Vexlor::StringUtilities::tokenize(device.getRegisterList(), names, " ");
        for (const std::string& name : names) {
            if (name.empty()) continue;
            Vexlor::Register& reg = *device.getRegister(name);
            device.copyInToOut(reg.getBlockName());
            if (reg.hasInputAccess()) (void)reg.getInputValAsString();
            if (reg.hasOutputAccess()) (void)reg.getOutputValAsString();
        }
    }
}

// Each device's copy in a block's buffer, as the transfer actions find it; none for a
// device that the actions would refuse.
uint8_t* copyOf(const Vexlor::PLC& plc, const Vexlor::PLCBlock& block,
                const Vexlor::Device& device) {
    if (plc.getProtocolID() != Vexlor::BlockMode) return block.getBuffer();
    const uint64_t memSize = block.getMemSize();
    const uint64_t address = Vexlor::DeviceTestPeer::address(device);
    if (memSize != 0 && address >= block.getBufferSize() / memSize) return nullptr;
    return block.getBuffer() + memSize * address;
}

void moveThroughBuffers(const Vexlor::PLC& plc) {
    const Vexlor::Context allDevices(nullptr, false);
    for (const auto& entry : Vexlor::PLCTestPeer::blockMap(plc)) {
        auto& block = static_cast<Vexlor::PLCBlock&>(*entry.second);
        // The key ends with the direction: the receiving or the sending object.
        const bool receiving =
            entry.first.size() >= Vexlor::Block::inputKeySuffix.size() &&
            entry.first.compare(entry.first.size() - Vexlor::Block::inputKeySuffix.size(),
                                std::string::npos, Vexlor::Block::inputKeySuffix) == 0;
        for (const auto& device : plc.getDeviceMap()) {
            if (!device.second->hasBlock(block.getName())) continue;
            uint8_t* copy = copyOf(plc, block, *device.second);
            if (copy == nullptr) continue;
            if (receiving)
                Vexlor::DeviceTestPeer::importRegisters(*device.second, &block, copy, &allDevices);
            else
                Vexlor::DeviceTestPeer::exportRegisters(*device.second, &block, copy, &allDevices);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vexlor_fuzz::ScratchFile file("param");
    Vexlor::Cluster* cluster = vexlor_fuzz::fuzzCluster();
    try {
        std::unique_ptr<Vexlor::PLC> plc =
            Vexlor::PLCTestPeer::make(cluster, "fuzz-plc", "127.0.0.1", file.write(data, size));
        walk(*plc);
        moveThroughBuffers(*plc);
    } catch (const Vexlor::VexlorException&) {
        // A refused file: what the target expects of most inputs.
    }
    return 0;
}
