#ifndef VEXLOR_INTERFACE_EQUIPMENT_CONTEXT_H
#define VEXLOR_INTERFACE_EQUIPMENT_CONTEXT_H

namespace Vexlor {

class Device;

// What one transfer is for: one device or all devices of the controller, and
// whether it synchronizes the retentive registers only.
class Context {
public:
    Context(Device* pDevice, bool isForSynchronization) noexcept
        : pDevice_(pDevice), isForSynchro_(isForSynchronization) {}
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool isForAllDevices() const noexcept { return pDevice_ == nullptr; }
    bool isForOneDevice() const noexcept { return pDevice_ != nullptr; }
    Device* getDevice() const noexcept { return pDevice_; }
    bool isForSynchronization() const noexcept { return isForSynchro_; }

private:
    Device* pDevice_;
    bool isForSynchro_;
};

}  // namespace Vexlor

#endif
