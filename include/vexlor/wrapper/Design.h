#ifndef VEXLOR_WRAPPER_DESIGN_H
#define VEXLOR_WRAPPER_DESIGN_H

#include <vexlor/interface/utility/Export.h>
#include <vexlor/wrapper/DeployConfig.h>
#include <vexlor/wrapper/DesignConfig.h>

#include <string>

namespace Vexlor {
class Cluster;
}

namespace VexlorWrapper {

class DeployUnit;

/// Base of a generated design: a class name and version, mapped onto the cluster
/// that the service keeps for them.
///
/// Threads: as the library cluster's.
class VEXLOR_API Design {
public:
    Design(const std::string& name, const std::string& version, DeployUnit* deployUnit);
    virtual ~Design();

    const std::string& getName() const noexcept { return _name; }
    const std::string& getVersion() const noexcept { return _version; }
    Vexlor::Cluster* getVexlorCluster() const noexcept { return _vexlorCluster; }
    DeployUnit* getDeployUnit() const noexcept { return _deployUnit; }

    const DesignConfig& getConfiguration() const noexcept;
    /// Controllers take the cluster's settings when they first obtain their connection,
    /// so the settings change only while no controller of the design is connected
    /// (COMM_ALREADY_ENABLED otherwise).
    void setConfiguration(const DesignConfig& configuration);

private:
    Design(const Design&) = delete;
    Design& operator=(const Design&) = delete;

    const std::string _name;
    const std::string _version;
    DeployUnit* _deployUnit;
    Vexlor::Cluster* _vexlorCluster;
    const DeployConfig _config;
};

}  // namespace VexlorWrapper

#endif
