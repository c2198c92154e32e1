/*
 * Turns one device element of the parameter file into register objects and moves their values to
 * and from a block's buffer. The constructor walks the block elements in file order, makes the
 * register type that fits the controller's brand, checks each register against the block's size
 * and finally builds one codec per block name. registerCol_ owns the registers, while
 * blockRegisterMap_ holds plain pointers to them, grouped by block. A transfer asked of a device
 * goes to the controller's block with a Context naming this device; importRegisters and
 * exportRegisters then do the conversion, through the codec or register by register.
 */
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/equipment/S7Register.h>
#include <vexlor/interface/equipment/TwinCATRegister.h>
#include <vexlor/interface/equipment/UnityRegister.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace Vexlor {

namespace {

// The block's mem-size, when it reads as a number. A bad text is reported by the
// block object itself, in reading order; the area check then has nothing to check.
std::optional<uint64_t> blockMemSize(const ElementXML& blockNode) {
    // A block without a mem-size gives no value, and checkRegisterArea then lets its registers
    // pass.
    if (!blockNode.hasAttribute("mem-size")) return std::nullopt;
    uint64_t memSize = 0;
    if (!StringUtilities::readDecimal(blockNode.getAttribute("mem-size"), memSize))
        return std::nullopt;
    return memSize;
}

// A null context counts as an ordinary transfer, which takes every register; a synchronization
// takes the retentive ones alone.
bool isTaken(const Register& reg, const Context* pContext) {
    return pContext == nullptr || !pContext->isForSynchronization() || reg.isRetentive();
}

// The codec takes every register and writes no transfer record: a synchronization, which
// takes the retentive ones alone, and the record of each register go one by one.
bool takesAll(const Context* pContext, uint64_t detail) {
    return (pContext == nullptr || !pContext->isForSynchronization()) &&
           !Log::isDetail(DATA, detail);
}

}  // namespace

// The address is read before any register is made, and a bad one ends the construction there.
// Registers enter registerCol_ in file order, block after block.
Device::Device(PLC* thePLC, const ElementXML& instanceNode,
               const std::vector<const ElementXML*>& blockNodes)
    : thePLC_(thePLC), label_(instanceNode.getAttribute("label")), where_(instanceNode.where()) {
    address_ = instanceNode.getNumber("address", ParamRanges::deviceAddress());
    VEXLOR_LOG(ALLOC) << "Device (create): " << label_;
    for (const ElementXML* blockNode : blockNodes) {
        const std::string blockName = blockNode->getAttribute("name");
        const AccessType accessType = blockNode->getKeyword(
            "mode", [](const std::string& mode) { return Block::whichAccessType(mode); });
        // instantiateRegisters appends exactly one register per child of the block element, in
        // order. So the register at index i belongs to child i - firstNew: with 5 registers
        // already held, index 7 is the block's child 2. Skipping a child there would pair
        // registers with the wrong elements in the error texts.
        const size_t firstNew = registerCol_.size();
        instantiateRegisters(blockName, accessType, blockNode->childList_);
        for (size_t i = firstNew; i < registerCol_.size(); ++i)
            checkRegisterArea(*registerCol_[i].second, blockName, *blockNode,
                              *blockNode->childList_[i - firstNew]);
    }
    // Built once all blocks are read, from the lists that stay in blockRegisterMap_. The register
    // lists must not change afterwards, or codec and list would disagree.
    for (const auto& entry : blockRegisterMap_)
        codecs_.emplace(entry.first, BlockCodec(entry.second));
}

Device::~Device() {
    VEXLOR_LOG(ALLOC) << "Device (delete): " << label_;
    // The map holds plain pointers into registerCol_, so it is emptied before the registers are
    // destroyed.
    blockRegisterMap_.clear();
    for (auto& reg : registerCol_) reg.second.reset();
    registerCol_.clear();
}

// Searches in file order across all blocks, so of two registers with the same name the first one
// is returned. The cost grows with the number of registers.
Register* Device::getRegister(const std::string& registerName) const {
    for (const auto& reg : registerCol_)
        if (reg.first == registerName) return reg.second.get();
    throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_REGISTER_NAME, registerName);
}

// The reference points into blockRegisterMap_ and stays valid as long as the device. An unknown
// name throws and never gives an empty list.
const registerListType& Device::getRegisterCollection(const std::string& blockName) const {
    const auto found = blockRegisterMap_.find(blockName);
    if (found == blockRegisterMap_.end()) refuseBlock(blockName);
    return found->second;
}

void Device::refuseBlock(const std::string& blockName) const {
    throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_BLOCK_NAME,
                          blockName + " (device " + label_ + " of controller " +
                              thePLC_->getName() + " does not hold it)");
}

// For callers that need the check alone: it throws the same error as a failed lookup and returns
// nothing.
void Device::requireBlock(const std::string& blockName) const {
    if (!hasBlock(blockName)) refuseBlock(blockName);
}

std::string Device::getRegisterList() const {
    std::string list;
    for (const auto& reg : registerCol_) {
        if (!list.empty()) list += ' ';
        list += reg.first;
    }
    return list;
}

// Only registers with both directions have a received value and a value to send, so those of a
// read-only or write-only block are passed over. An unknown block name throws.
void Device::copyInToOut(const std::string& blockName) {
    for (Register* reg : getRegisterCollection(blockName))
        if (reg->hasInputAccess() && reg->hasOutputAccess()) reg->copyValue();
}

void Device::keepMasterRegisters(const std::string& blockName) {
    // A master register of a read-only block has no value to send to copy into.
    for (Register* reg : getRegisterCollection(blockName))
        if (reg->getSynchroType() == Master && reg->hasOutputAccess()) reg->copyValue();
}

Block* Device::getBlock(const std::string& blockName, AccessType accessType) const {
    return thePLC_->getBlock(blockName, accessType);
}

// The context lives on this stack frame, so the task is executed here and not handed to the
// controller's worker thread, which could still use the context after the return.
int32_t Device::send(const std::string& blockName) {
    const Context context(this, false);
    return getBlock(blockName, Output)->getTask()->execute(&context);
}

int32_t Device::recv(const std::string& blockName) {
    const Context context(this, false);
    return getBlock(blockName, Input)->getTask()->execute(&context);
}

// Calls the block's transfer directly instead of its task, so an exception thrown by the transfer
// passes through to the caller.
int32_t Device::sendOrRaise(const std::string& blockName) {
    const Context context(this, false);
    return getBlock(blockName, Output)->transfer(&context);
}

int32_t Device::recvOrRaise(const std::string& blockName) {
    const Context context(this, false);
    return getBlock(blockName, Input)->transfer(&context);
}

MemoryArea Device::getBlockArea(const std::string& blockName, AccessType accessType) const {
    // The controller is asked first: an unknown name or a wrong direction is reported by
    // PLC::getBlock, and only a block that exists there can be refused as not held by this device.
    const Block* block = getBlock(blockName, accessType);
    if (!hasBlock(blockName)) refuseBlock(blockName);
    return block->getDeviceArea(*this);
}

// The first byte offset past the block's registers: one at address 0 with 4 bytes and one at 10
// with 2 give 12. Gaps count, file order does not matter, and a block without registers gives 0.
uint64_t Device::blockExtent(const std::string& blockName) const {
    uint64_t extent = 0;
    for (const Register* reg : getRegisterCollection(blockName))
        extent = std::max(extent, reg->getAddress() + reg->getMemSize());
    return extent;
}

const BlockCodec& Device::getCodec(const std::string& blockName) const {
    const auto found = codecs_.find(blockName);
    if (found == codecs_.end()) refuseBlock(blockName);
    return found->second;
}

// The codec is the short way for a full transfer. The loop handles a synchronization, and also a
// full transfer when detailed data logging is on. String registers have a conversion of their own,
// so the format decides which call is made.
void Device::importRegisters(Block* pBlock, uint8_t* pBuffer, const timeval& ts,
                             const Context* pContext) {
    if (takesAll(pContext, RECV)) return getCodec(pBlock->getName()).importAll(pBuffer, ts);
    for (Register* reg : getRegisterCollection(pBlock->getName())) {
        if (!isTaken(*reg, pContext)) continue;
        if (reg->getFormat() == String)
            reg->importString(pBuffer, ts);
        else
            reg->importValue(pBuffer, ts);
    }
}

// Mirrors importRegisters, with the send side's log detail deciding between codec and loop.
// Registers that a synchronization passes over leave their bytes in the buffer untouched.
void Device::exportRegisters(Block* pBlock, uint8_t* pBuffer, const Context* pContext) {
    if (takesAll(pContext, SEND)) return getCodec(pBlock->getName()).exportAll(pBuffer);
    for (Register* reg : getRegisterCollection(pBlock->getName())) {
        if (!isTaken(*reg, pContext)) continue;
        if (reg->getFormat() == String)
            reg->exportString(pBuffer);
        else
            reg->exportValue(pBuffer);
    }
}

// The brand picks the register class, so the controller must know its brand before it builds
// devices. Schneider and Digi share one class; Ni has none and ends in the exception, as does a
// value outside the cases.
std::unique_ptr<Register> Device::instantiateRegister(
    const std::shared_ptr<ElementXML>& registerNode) {
    switch (thePLC_->getBrandID()) {
        case Siemens:
            return std::make_unique<S7Register>(this, registerNode);
        case Schneider:
        case Digi:
            return std::make_unique<UnityRegister>(this, registerNode);
        case Beckhoff:
            return std::make_unique<TwinCATRegister>(this, registerNode);
        case Ni:
            break;
    }
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PLC_MANUFACTURER, thePLC_->getBrand());
}

void Device::instantiateRegisters(const std::string& blockName, AccessType accessType,
                                  const std::vector<std::shared_ptr<ElementXML>>& registerNodes) {
    registerListType blockRegisters;
    for (const auto& registerNode : registerNodes) {
        const std::string registerName = registerNode->getAttribute("name");
        std::unique_ptr<Register> reg = instantiateRegister(registerNode);
        checkRegisterSize(*reg, blockName, *registerNode);
        // The register's own error does not name the block, so it is caught and thrown again under
        // the same code with the register, direction and place in the file added.
        try {
            reg->setAccessType(accessType);
        } catch (const VexlorException& ex) {
            // The register refuses a synchro its block's direction cannot carry.
            throw VexlorException(VEXLOR_HERE, ex.getCode(),
                                  registerName + " in a " + Block::whichAccessType(accessType) +
                                      " block (" + registerNode->where() + ")");
        }
        reg->setBlockName(blockName);
        // The plain pointer is taken before the move on the next line hands the register to
        // registerCol_. It stays valid when that vector grows, since only the owning pointers
        // move.
        blockRegisters.push_back(reg.get());
        registerCol_.emplace_back(registerName, std::move(reg));
    }
    // emplace keeps an existing entry: if the class repeats a block name, the first list remains,
    // while the later registers are still owned by registerCol_.
    blockRegisterMap_.emplace(blockName, std::move(blockRegisters));
}

// The value buffers are sized by the register's mem-size: one that no block buffer could
// hold is refused before they are allocated, whatever the block's own mem-size says.
void Device::checkRegisterSize(const Register& reg, const std::string& blockName,
                               const ElementXML& registerNode) const {
    if (reg.getMemSize() <= PLCBlock::maxBufferSize) return;
    throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE,
                          std::to_string(PLCBlock::maxBufferSize) + " (register " + reg.getName() +
                              " with mem-size " + std::to_string(reg.getMemSize()) +
                              " is larger than one transfer can move, block " + blockName +
                              ", device " + label_ + "; " + registerNode.where() + ")");
}

void Device::checkRegisterArea(const Register& reg, const std::string& blockName,
                               const ElementXML& blockNode, const ElementXML& registerNode) const {
    const std::optional<uint64_t> blockSize = blockMemSize(blockNode);
    if (!blockSize) return;
    const uint64_t address = reg.getAddress();
    const uint64_t memSize = reg.getMemSize();
    // Size is compared first so that the unsigned subtraction cannot wrap. With a block of 100
    // bytes and a register of 8, address 92 passes (92 <= 92) and 93 is refused; adding address
    // and size instead could overflow for a huge address.
    if (memSize <= *blockSize && address <= *blockSize - memSize) return;
    std::ostringstream text;
    text << *blockSize << " (register " << reg.getName() << " at address " << address
         << " with mem-size " << memSize << " ends beyond the mem-size of block " << blockName
         << ", device " << label_ << "; " << registerNode.where() << ")";
    throw VexlorException(VEXLOR_HERE, PARAM_EXCEEDED_BLOCK_SIZE, text.str());
}

}  // namespace Vexlor
