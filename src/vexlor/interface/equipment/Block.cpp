/*
 * Holds what the blocks of a controller share: attributes from the parameter file, the transfer
 * buffer, the action that moves the data and the task that runs it. A derived class must install
 * the action before the first transfer, because transfer() calls it without a check. The device
 * area and the custom window describe which controller memory is meant, and the key comparisons
 * find a block by name and direction without building a string.
 */
#include <vexlor/interface/equipment/Action.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

// The PLC must already know its protocol and brand here, since readAddress asks it for both.
Block::Block(PLC* thePLC, const ElementXML& blockNode, AccessType accessType)
    : thePLC_(thePLC),
      name_(blockNode.getAttribute("name")),
      accessType_(accessType),
      size_(blockNode.getNumber("size", ParamRanges::extent())),
      memSize_(blockNode.getNumber("mem-size", ParamRanges::extent())),
      address_(readAddress(*thePLC, blockNode)) {
    resetCustomAttributes();
    findRetentiveRegisters(blockNode);
}

Block::~Block() {
    // Logging may throw, and an exception that leaves a destructor ends the program.
    try {
        VEXLOR_LOG_DETAIL(ALLOC, DEBUG) << "Block (delete): " << name_;
    } catch (...) {
    }
    pAction_.reset();
    pTask_.reset();
}

uint64_t Block::readAddress(const PLC& plc, const ElementXML& blockNode) {
    const bool isDataBlock = plc.getProtocolID() == BlockMode && plc.getBrandID() == Siemens;
    return blockNode.getNumber("address", ParamRanges::blockAddress(isDataBlock));
}

// Looks at the direct children only. The flags are set and not cleared, so one Master and one
// Slave among many registers are enough to raise both.
void Block::findRetentiveRegisters(const ElementXML& blockNode) {
    for (const auto& registerNode : blockNode.childList_) {
        const SynchroType synchro = registerNode->getKeyword("synchro", whichSynchroType);
        if (!hasMaster_ && synchro == Master) hasMaster_ = true;
        if (!hasSlave_ && synchro == Slave) hasSlave_ = true;
    }
}

void Block::allocateBuffer(uint64_t size) {
    // Value-initialized: the buffer starts zero-filled.
    pBuffer_ = std::make_unique<uint8_t[]>(size);
}

void Block::installAction(std::unique_ptr<Action> action) {
    pAction_ = std::move(action);
    // The wrapper takes a raw pointer, valid only while pAction_ holds this action. It must come
    // from pAction_, as `action` is empty after the move.
    pTask_ = std::make_unique<Task<WrapperAction>>(&WrapperAction::function,
                                                   WrapperAction(pAction_.get()));
}

int32_t Block::transfer(const Context* pContext) const { return pAction_->execute(pContext); }

void Block::logCreation(const char* access, uint64_t bufferSize) const {
    VEXLOR_LOG_DETAIL(ALLOC, DEBUG)
        << "Block (create): " << name_ << ", plc: " << thePLC_->getName() << ", access: " << access
        << ", hasMaster: " << (hasMaster_ ? "yes" : "no")
        << ", hasSlave: " << (hasSlave_ ? "yes" : "no") << ", address: " << address_
        << ", mem-size: " << memSize_ << ", buffer-size: " << bufferSize;
}

void Block::setCustomAttributes(uint64_t customAddress, uint64_t customOffset,
                                uint64_t customSize) {
    // A window never reaches past the device's copy in the buffer.
    if (customSize > memSize_)
        throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                              StringUtilities::toString(static_cast<unsigned long>(memSize_)));
    // Nothing is stored before the check has passed, so a refused window leaves the previous one
    // in force. With a mem-size of 100, a size of 100 is accepted and 101 raises.
    customOffset_ = customOffset;
    customAddress_ = customAddress;
    customSize_ = customSize;
    customAttributes_ = true;
    VEXLOR_LOG(DEBUG) << "Set custom attributes of block: " << name_ << ", memSize: " << memSize_
                      << ", customSize: " << customSize << ", customAddress: " << customAddress
                      << ", customOffset: " << customOffset;
}

// Only the flag drops. The old numbers stay, so getCustomArea has a meaning only while
// withCustomAttributes is true.
void Block::resetCustomAttributes() {
    customAttributes_ = false;
    VEXLOR_LOG(DEBUG) << "Reset custom attributes of block: " << name_;
}

// In block mode the devices' copies lie back to back in the block's area, in device
// mode the block lies at its address in the device's area.
MemoryArea Block::getDeviceArea(const Device& device) const noexcept {
    // With a mem-size of 100 in block mode, the device at address 2 has its copy at offset 200 of
    // the block's area. In device mode a block at address 40 lies at offset 40 of that device's
    // area.
    if (thePLC_->getProtocolID() == BlockMode)
        return {address_, memSize_ * device.getAddress(), memSize_};
    return {device.getAddress(), address_, memSize_};
}

namespace {

// Orders `text` against key.name + key.suffix as std::string orders texts.
int compareKey(std::string_view text, const BlockKey& key) noexcept {
    // A text shorter than the name compares below it here already.
    const int byName = text.substr(0, key.name.size()).compare(key.name);
    // Equal here means the text holds at least the whole name, so the substr below starts inside
    // it and cannot throw.
    if (byName != 0) return byName;
    return text.substr(key.name.size()).compare(key.suffix);
}

}  // namespace

// compareKey puts the text first, so a key below the text shows as a positive result. A mixed
// lookup in an ordered container uses both operand orders, so the two operators must agree.
bool operator<(const BlockKey& key, const std::string& text) noexcept {
    return compareKey(text, key) > 0;
}

bool operator<(const std::string& text, const BlockKey& key) noexcept {
    return compareKey(text, key) < 0;
}

// Works on its own copy, lowered in place, so "Read-Only" also gives Input.
AccessType Block::whichAccessType(std::string type) {
    StringUtilities::toLower(type);
    if (type == "write-only") return Output;
    if (type == "read-only") return Input;
    if (type == "read-write") return InOut;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_ACCESS_TYPE, type);
}

std::string Block::whichAccessType(AccessType accessType) {
    switch (accessType) {
        case Output:
            return "WRITE-ONLY";
        case Input:
            return "READ-ONLY";
        case InOut:
            return "READ-WRITE";
    }
    // Reached by a value that no case covers, such as one cast from an integer.
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_ACCESS_TYPE,
                          StringUtilities::toString(static_cast<int32_t>(accessType)));
}

}  // namespace Vexlor
