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

#include "SuiteSupport.h"

namespace Vexlor {

class PLCTestPeer {
public:
    static PLCBlock* block(const PLC& plc, const std::string& name, AccessType accessType) {
        return static_cast<PLCBlock*>(plc.getBlock(name, accessType));
    }
    static const blockMapType& blockMap(const PLC& plc) { return plc.getBlockMap(); }
    static const blockVectorType& masterInputBlocks(const PLC& plc) {
        return plc.masterInputBlockCol_;
    }
    static const blockVectorType& slaveOutputBlocks(const PLC& plc) {
        return plc.slaveOutputBlockCol_;
    }
    static void sendAsync(PLC& plc, const std::string& name) { plc.sendAsync(name); }
    static void recvAsync(PLC& plc, const std::string& name) { plc.recvAsync(name); }
    static void waitAsync(PLC& plc) { plc.waitAsync(); }
};

}  // namespace Vexlor

namespace vexlor_test {

// Every test gets a fresh service, so clusters and controllers never carry over; each
// controller in a cluster of its own, so that each reads its own file.
class ServiceTest : public ControllerFixture {
protected:
    ServiceTest() : ControllerFixture({"BlkClass", "BlkDesign", "1.0"}) {}
};

}  // namespace vexlor_test

#endif
