#ifndef VEXLOR_INTERFACE_EQUIPMENT_BLOCK_H
#define VEXLOR_INTERFACE_EQUIPMENT_BLOCK_H

#include <vexlor/interface/equipment/MemoryArea.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/ElementXML.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vexlor {

class Action;
class Context;
class Device;
class PLC;
class WrapperAction;
template <typename T>
class Task;

// One memory block of a design class, moved between client and controller as one
// piece. The derived classes add the transfer buffer and its action.
class Block {
public:
    virtual ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Direction keywords of the parameter file, and the capital texts that also end
    // the controller's block keys.
    static AccessType whichAccessType(std::string type);
    static std::string whichAccessType(AccessType accessType);

    // Suffixes of the controller's block keys, as the capital direction texts.
    static constexpr std::string_view inputKeySuffix = "READ-ONLY";
    static constexpr std::string_view outputKeySuffix = "WRITE-ONLY";

    bool hasInputAccess() const noexcept { return accessType_ != Output; }
    bool hasOutputAccess() const noexcept { return accessType_ != Input; }

    PLC* getPLC() const noexcept { return thePLC_; }
    // A reference: the transfer path looks registers up by it without a copy.
    const std::string& getName() const noexcept { return name_; }
    AccessType getAccessType() const noexcept { return accessType_; }
    uint64_t getAddress() const noexcept { return address_; }
    uint64_t getSize() const noexcept { return size_; }
    uint64_t getMemSize() const noexcept { return memSize_; }
    // What the public transfers run: the action, a failure returned as its code.
    Task<WrapperAction>* getTask() const noexcept { return pTask_.get(); }
    Action* getAction() const noexcept { return pAction_.get(); }
    // The action for `pContext` (one device or all): 0, or COMM_NOT_CONNECTED_YET when
    // an enabled link is not open and nothing moved; a failure raises.
    int32_t transfer(const Context* pContext) const;
    uint8_t* getBuffer() const noexcept { return pBuffer_.get(); }
    bool hasMasterRegister() const noexcept { return hasMaster_; }
    bool hasSlaveRegister() const noexcept { return hasSlave_; }

    // The custom transfer window of one-device transfers. It has no lock: clients
    // change it only while no transfer of the block runs.
    bool withCustomAttributes() const noexcept { return customAttributes_; }
    uint64_t getCustomAddress() const noexcept { return customAddress_; }
    uint64_t getCustomOffset() const noexcept { return customOffset_; }
    uint64_t getCustomSize() const noexcept { return customSize_; }
    void setCustomAttributes(uint64_t customAddress, uint64_t customOffset, uint64_t customSize);
    void resetCustomAttributes();
    MemoryArea getCustomArea() const noexcept {
        return {customAddress_, customOffset_, customSize_};
    }

    // Where a device's copy of the block lies in controller memory when a transfer
    // moves it without a custom window. The transfer actions and the device's area
    // query both take it from here.
    MemoryArea getDeviceArea(const Device& device) const noexcept;

    // The devices of the controller that hold the block, in device order: what the
    // all-device transfers and synchronization steps move. A file with several classes
    // (a header class beside a design class) has devices that do not.
    const std::vector<Device*>& getHolders() const noexcept { return holders_; }
    // Called by the controller once all its devices exist.
    void addHolder(Device* device) { holders_.push_back(device); }

protected:
    Block(PLC* thePLC, const ElementXML& blockNode, AccessType accessType);

    void allocateBuffer(uint64_t size);
    void freeBuffer() noexcept { pBuffer_.reset(); }
    // Takes the action and makes the task that runs it.
    void installAction(std::unique_ptr<Action> action);
    void logCreation(const char* access, uint64_t bufferSize) const;

private:
    // The block's area address: an S7 data block in block mode, else an offset or a byte
    // address inside the 16-bit space.
    static uint64_t readAddress(const PLC& plc, const ElementXML& blockNode);
    void findRetentiveRegisters(const ElementXML& blockNode);

    PLC* thePLC_;
    std::string name_;
    AccessType accessType_;
    uint64_t size_;
    uint64_t memSize_;
    bool customAttributes_ = false;
    uint64_t customAddress_ = 0;
    uint64_t customOffset_ = 0;
    uint64_t customSize_ = 0;
    uint64_t address_;
    std::unique_ptr<Action> pAction_;
    std::unique_ptr<Task<WrapperAction>> pTask_;
    std::unique_ptr<uint8_t[]> pBuffer_;
    std::vector<Device*> holders_;  // not owning
    bool hasMaster_ = false;
    bool hasSlave_ = false;
};

// A controller's block key, the block name immediately followed by a direction
// suffix, compared with the stored key texts without being built.
struct BlockKey {
    std::string_view name;
    std::string_view suffix;
};

bool operator<(const BlockKey& key, const std::string& text) noexcept;
bool operator<(const std::string& text, const BlockKey& key) noexcept;

}  // namespace Vexlor

#endif
