#ifndef ALLTYPESDU_CONTROLLER_H
#define ALLTYPESDU_CONTROLLER_H

#include <vexlor/wrapper/Controller.h>
#include <vexlor/wrapper/Device.h>

#include <map>
#include <memory>
#include <string>

#include "AllTypesDesign.h"
#include "AllTypesDevice.h"

namespace AllTypesDU {

using deviceMapType = std::map<std::string, std::unique_ptr<VexlorWrapper::Device>>;

// The controller Siemens_Step7Device of the design AllTypes, with its devices
// testDevice1 and testDevice2.
class Controller : public VexlorWrapper::Controller {
public:
    Controller(AllTypes::Design* design, const std::string& parameterFile);
    ~Controller() override;

    // A label other than the two raises PARAM_UNKNOWN_DEVICE_NAME.
    VexlorWrapper::Device* getDevice(const std::string& name) const;
    const deviceMapType& getDeviceMap() const noexcept { return _deviceMap; }
    AllTypes::Device* getTestDevice1() const { return device("testDevice1"); }
    AllTypes::Device* getTestDevice2() const { return device("testDevice2"); }

private:
    // The device of a label, as the design's class that the constructor made.
    AllTypes::Device* device(const std::string& label) const;

    deviceMapType _deviceMap;
};

}  // namespace AllTypesDU

#endif
