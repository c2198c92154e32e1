// The S7 engine a suite runs on: the library's own by default, Snap7's client when the
// suite is registered a second time for it (vexlor_add_gtest(... S7_ENGINES)), so that
// both engines pass the same cases against the same peers.
#ifndef VEXLOR_TESTS_SUPPORT_S7ENGINEUNDERTEST_H
#define VEXLOR_TESTS_SUPPORT_S7ENGINEUNDERTEST_H

#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/equipment/Cluster.h>

#include <cstdlib>

#include "ClusterSettings.h"

namespace vexlor_test {

inline Vexlor::S7Engine s7EngineUnderTest() {
    const char* name = std::getenv("VEXLOR_TEST_S7_ENGINE");
    if (name == nullptr || *name == '\0') return Vexlor::S7Engine::Vexlor;
    return Vexlor::ClusterConfig::whichS7Engine(name);
}

inline bool onSnap7Engine() { return s7EngineUnderTest() == Vexlor::S7Engine::Snap7; }

// Call before the cluster's controllers make their connections.
inline Vexlor::Cluster* withS7EngineUnderTest(Vexlor::Cluster* cluster) {
    vexlor_test::configure(cluster, [&](Vexlor::ClusterConfig& c) { c.setS7Engine(s7EngineUnderTest()); });
    return cluster;
}

}  // namespace vexlor_test

#endif
