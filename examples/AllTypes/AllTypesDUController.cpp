/*
 * Builds a controller with two fixed devices, which the label map owns and both lookup methods
 * search.
 */
#include "AllTypesDUController.h"

#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace AllTypesDU {

Controller::Controller(AllTypes::Design* design, const std::string& parameterFile)
    : VexlorWrapper::Controller("Siemens_Step7Device", "", design, parameterFile) {
    // Each device receives this controller while it is still being constructed.
    for (const char* label : {"testDevice1", "testDevice2"})
        _deviceMap.emplace(label, std::make_unique<AllTypes::Device>(label, this));
}

// The devices go in label order, before the base part.
Controller::~Controller() {
    while (!_deviceMap.empty()) _deviceMap.erase(_deviceMap.begin());
}

VexlorWrapper::Device* Controller::getDevice(const std::string& name) const {
    const auto found = _deviceMap.find(name);
    // An unknown name throws, so callers never get a null pointer.
    if (found == _deviceMap.end())
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_DEVICE_NAME,
                                      name + "/" + getVexlorPLC()->getName());
    return found->second.get();
}

AllTypes::Device* Controller::device(const std::string& label) const {
    // The cast relies on the map holding AllTypes::Device objects, as the constructor puts there.
    return static_cast<AllTypes::Device*>(getDevice(label));
}

}  // namespace AllTypesDU
