// Shared pieces of the block and transfer suites: access to the members the library
// reserves to itself and the cluster names of their fresh service per test.
#ifndef VEXLOR_TESTS_BLOCKS_BLOCKTESTSUPPORT_H
#define VEXLOR_TESTS_BLOCKS_BLOCKTESTSUPPORT_H

#include <gtest/gtest.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <string>

#include "TestPeers.h"
#include "SuiteSupport.h"

namespace vexlor_test {

// Every test gets a fresh service, so clusters and controllers never carry over; each
// controller in a cluster of its own, so that each reads its own file.
class ServiceTest : public ControllerFixture {
protected:
    ServiceTest() : ControllerFixture({"BlkClass", "BlkDesign", "1.0"}) {}
};

}  // namespace vexlor_test

#endif
