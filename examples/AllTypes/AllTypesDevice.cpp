/*
 * Passes label and controller to the base class and adds no state.
 */
#include "AllTypesDevice.h"

namespace AllTypes {

Device::Device(const std::string& label, VexlorWrapper::Controller* controller)
    : VexlorWrapper::Device(label, controller) {}

Device::~Device() = default;

}  // namespace AllTypes
