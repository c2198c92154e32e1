/*
 * Makes the deploy unit and its design on the first request and keeps it in the inherited
 * _instance, which both getInstance overloads return on later requests.
 */
#include "AllTypesDUDeployUnit.h"

#include <vexlor/interface/core/VexlorService.h>

namespace AllTypesDU {

DeployUnit* DeployUnit::getInstance(const std::string& logTopics,
                                    const VexlorWrapper::DeployConfig& globalConfig) {
    if (_instance != nullptr) {
        if (!logTopics.empty()) _instance->getService()->setLogTopics(logTopics);
        return dynamic_cast<DeployUnit*>(_instance);
    }
    // Owned by the class-wide instance from here on; deleteInstance deletes it.
    DeployUnit* unit = new DeployUnit(logTopics, globalConfig);
    // Reached only once the constructor has returned, so one that throws is never stored here.
    _instance = unit;
    return unit;
}

DeployUnit* DeployUnit::getInstance(const VexlorWrapper::DeployConfig& globalConfig) {
    // Tested here too, because the other overload would set a running service's topics to ERROR.
    if (_instance != nullptr) return dynamic_cast<DeployUnit*>(_instance);
    return getInstance("ERROR", globalConfig);
}

DeployUnit::DeployUnit(const std::string& logTopics,
                       const VexlorWrapper::DeployConfig& globalConfig)
    : VexlorWrapper::DeployUnit("AllTypesDU", "0.1.0", logTopics, globalConfig),
      _AllTypes(std::make_unique<AllTypes::Design>(this)) {}

// The design goes before the base part.
DeployUnit::~DeployUnit() { _AllTypes.reset(); }

}  // namespace AllTypesDU
