/*
 * Finds its cluster once, at construction, by name and version through the deploy unit's service,
 * so deployUnit must not be null. Configuration reads and writes then go straight to that cluster,
 * and a change made here is the cluster's own.
 */
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/wrapper/DeployUnit.h>
#include <vexlor/wrapper/Design.h>

namespace VexlorWrapper {

Design::Design(const std::string& name, const std::string& version, DeployUnit* deployUnit)
    : _name(name),
      _version(version),
      _deployUnit(deployUnit),
      _vexlorCluster(deployUnit->getService()->getCluster(name, version)),
      _config() {}

Design::~Design() = default;

const DesignConfig& Design::getConfiguration() const noexcept {
    return _vexlorCluster->getConfiguration();
}

void Design::setConfiguration(const DesignConfig& configuration) {
    _vexlorCluster->setConfiguration(configuration);
}

}  // namespace VexlorWrapper
