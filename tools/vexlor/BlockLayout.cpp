/*
 * Answers questions about how a class's blocks lie in the controller's memory and turns their
 * properties into short texts for display. The functions keep no state: each works from the
 * controller, device, block or register passed in. The address of a whole-block transfer depends
 * on the protocol mode, which isBlockMode reads from the controller.
 */
#include "BlockLayout.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

namespace VexlorCli {

const Vexlor::registerListType& BlockLayout::registersOf(const Vexlor::PLC& plc,
                                                         const Vexlor::ClassInfo& info,
                                                         const Vexlor::BlockInfo& block) {
    // Static, because the function returns a reference that must outlive the call; a class without
    // devices gets this empty list.
    static const Vexlor::registerListType none;
    if (info.deviceLabels.empty()) return none;
    return plc.getDevice(info.deviceLabels.front())->getRegisterCollection(block.name);
}

Vexlor::MemoryArea BlockLayout::areaOf(const Vexlor::Device& device,
                                       const Vexlor::BlockInfo& block) {
    // An InOut block has no area of its own kind here: it is looked up as Input.
    return device.getBlockArea(block.name,
                               block.accessType == Vexlor::Output ? Vexlor::Output : Vexlor::Input);
}

std::optional<Vexlor::MemoryArea> BlockLayout::allDevicesArea(const Vexlor::PLC& plc,
                                                              const Vexlor::BlockInfo& block) {
    if (!isBlockMode(plc)) return std::nullopt;
    return Vexlor::MemoryArea{block.address, 0, block.bufferSize};
}

std::string BlockLayout::direction(Vexlor::AccessType accessType) {
    switch (accessType) {
        case Vexlor::Output:
            return "WRITE-ONLY";
        case Vexlor::Input:
            return "READ-ONLY";
        // InOut leaves the switch for the return below, which also covers a value outside the
        // three cases.
        case Vexlor::InOut:
            break;
    }
    return "READ-WRITE";
}

std::string BlockLayout::synchroContent(const Vexlor::BlockInfo& block) {
    if (block.hasMaster && block.hasSlave) return "master+slave";
    if (block.hasMaster) return "master";
    if (block.hasSlave) return "slave";
    return "none";
}

std::string BlockLayout::shape(const Vexlor::Register& reg) {
    return std::to_string(reg.getDimension1()) + "x" + std::to_string(reg.getDimension2());
}

bool BlockLayout::isBlockMode(const Vexlor::PLC& plc) {
    std::string mode = plc.getProtocolMode();
    // Lower-cased first, so that "BLOCK_MODE" matches as well.
    Vexlor::StringUtilities::toLower(mode);
    return mode == "block_mode";
}

}  // namespace VexlorCli
