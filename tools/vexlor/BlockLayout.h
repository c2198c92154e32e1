#ifndef VEXLOR_TOOLS_VEXLOR_BLOCKLAYOUT_H
#define VEXLOR_TOOLS_VEXLOR_BLOCKLAYOUT_H

#include <vexlor/vexlor.h>

#include <optional>
#include <string>

namespace VexlorCli {

// What the tool shows of a block and its registers, from the controller's public
// queries.
class BlockLayout {
public:
    // The registers of a class's block, as its first device holds them: every device
    // of a class has the same.
    static const Vexlor::registerListType& registersOf(const Vexlor::PLC& plc,
                                                       const Vexlor::ClassInfo& info,
                                                       const Vexlor::BlockInfo& block);
    // Where a device's copy lies, as a one-device transfer moves it.
    static Vexlor::MemoryArea areaOf(const Vexlor::Device& device, const Vexlor::BlockInfo& block);
    // Where an all-device transfer moves the whole block: in block mode the devices'
    // copies back to back at the block's address; none in device mode, where it
    // moves each device's copy in turn.
    static std::optional<Vexlor::MemoryArea> allDevicesArea(const Vexlor::PLC& plc,
                                                            const Vexlor::BlockInfo& block);
    // "READ-ONLY", "WRITE-ONLY", "READ-WRITE".
    static std::string direction(Vexlor::AccessType accessType);
    // Which retentive registers the block has: "master", "slave", "master+slave", "none".
    static std::string synchroContent(const Vexlor::BlockInfo& block);
    static std::string shape(const Vexlor::Register& reg);
    static bool isBlockMode(const Vexlor::PLC& plc);
};

}  // namespace VexlorCli

#endif
