/*
 * Looks a device's label up in its controller's PLC once, at construction, and keeps the pointer
 * it gets.
 */
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/wrapper/Controller.h>
#include <vexlor/wrapper/Device.h>

namespace VexlorWrapper {

Device::Device(const std::string& label, Controller* controller)
    : _label(label),
      _controller(controller),
      _vexlorDevice(controller->getVexlorPLC()->getDevice(label)) {}

Device::~Device() = default;

}  // namespace VexlorWrapper
