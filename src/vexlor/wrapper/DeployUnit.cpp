/*
 * Keeps a deploy unit's name, version and settings, obtains the library service at construction,
 * and deletes the registered unit on request.
 */
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/wrapper/DeployUnit.h>

namespace VexlorWrapper {

DeployUnit* DeployUnit::_instance = nullptr;

namespace {

// The count 2 must match the array, whose second pointer is valid only while logTopics lives.
Vexlor::Service* serviceFor(const std::string& logTopics) {
    const char* const args[] = {"-plcLog", logTopics.c_str()};
    return Vexlor::Service::getInstance(2, args);
}

}  // namespace

DeployUnit::DeployUnit(const std::string& name, const std::string& version,
                       const std::string& logTopics, const DeployConfig& globalConfig)
    : _name(name),
      _version(version),
      _globalConfig(globalConfig),
      _vexlorService(serviceFor(logTopics)) {}

DeployUnit::~DeployUnit() = default;

void DeployUnit::deleteInstance() {
    // Cleared first: the unit's destructor must not find itself still registered.
    DeployUnit* unit = _instance;
    _instance = nullptr;
    // Deleting null does nothing, so a call without a registered unit is harmless.
    delete unit;
}

// Copies by setting, so a field added to DeployConfig needs its own line here.
void DeployUnit::setGlobalConfig(const DeployConfig& globalConfig) noexcept {
    _globalConfig.setAutomaticConnect(globalConfig.getAutomaticConnect());
}

}  // namespace VexlorWrapper
