#ifndef VEXLOR_WRAPPER_DEVICE_H
#define VEXLOR_WRAPPER_DEVICE_H

#include <vexlor/interface/utility/Export.h>

#include <string>

namespace Vexlor {
class Device;
}

namespace VexlorWrapper {

class Controller;

/// Base of a generated device: a device instance of a controller, mapped onto the
/// library device of that label.
///
/// Threads: as the library device's.
class VEXLOR_API Device {
public:
    /// A label that the controller's parameter file does not declare raises
    /// PARAM_UNKNOWN_DEVICE_NAME.
    Device(const std::string& label, Controller* controller);
    virtual ~Device();

    const std::string& getLabel() const noexcept { return _label; }
    Controller* getController() const noexcept { return _controller; }
    Vexlor::Device* getVexlorDevice() const noexcept { return _vexlorDevice; }

private:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::string _label;
    Controller* _controller;
    Vexlor::Device* _vexlorDevice;
};

}  // namespace VexlorWrapper

#endif
