// A change to one setting of a design, through the guarded setter, for the suites and
// benchmarks that build their clusters by hand.
#ifndef VEXLOR_TESTS_SUPPORT_CLUSTERSETTINGS_H
#define VEXLOR_TESTS_SUPPORT_CLUSTERSETTINGS_H

#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/equipment/Cluster.h>

namespace vexlor_test {

template <typename Edit>
Vexlor::Cluster* configure(Vexlor::Cluster* cluster, Edit edit) {
    Vexlor::ClusterConfig config = cluster->getConfiguration();
    edit(config);
    cluster->setConfiguration(config);
    return cluster;
}

}  // namespace vexlor_test

#endif
