#ifndef VEXLOR_INTERFACE_EQUIPMENT_CLUSTERCONFIG_H
#define VEXLOR_INTERFACE_EQUIPMENT_CLUSTERCONFIG_H

namespace Vexlor {

// Design-wide settings of a cluster; the controllers read them when they first
// obtain their connection.
class ClusterConfig {
public:
    bool getSharedConnection() const noexcept { return sharedConnection; }
    void setSharedConnection(bool sharedConnectionFlag) noexcept {
        sharedConnection = sharedConnectionFlag;
    }

private:
    bool sharedConnection{false};
};

}  // namespace Vexlor

#endif
