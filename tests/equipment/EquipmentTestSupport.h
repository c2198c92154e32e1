// Shared pieces of the equipment suites: access to the members the library reserves
// to its own classes and the cluster names of their fresh service per test.
#ifndef VEXLOR_TESTS_EQUIPMENT_EQUIPMENTTESTSUPPORT_H
#define VEXLOR_TESTS_EQUIPMENT_EQUIPMENTTESTSUPPORT_H

#include <gtest/gtest.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/vexlor.h>

#include <cstdint>
#include <functional>
#include <string>

#include "SuiteSupport.h"

namespace Vexlor {

// Reach the members the library reserves to its own classes.
class PLCTestPeer {
public:
    static Device* header(const PLC& plc) { return plc.theHeader_; }
    static Block* block(const PLC& plc, const std::string& name, AccessType accessType) {
        return plc.getBlock(name, accessType);
    }
};

class DeviceTestPeer {
public:
    static uint64_t address(const Device& device) { return device.getAddress(); }
    static void importRegisters(Device& device, Block* block, uint8_t* buffer, const timeval& ts,
                                const Context* context) {
        device.importRegisters(block, buffer, ts, context);
    }
    static void exportRegisters(Device& device, Block* block, uint8_t* buffer,
                                const Context* context) {
        device.exportRegisters(block, buffer, context);
    }
    static void keepMasterRegisters(Device& device, const std::string& blockName) {
        device.keepMasterRegisters(blockName);
    }
};

}  // namespace Vexlor

namespace vexlor_test {

// The equipment suites' name for an edited copy of a data file.
using EditedFile = EditedParamFile;

// A fresh service for every test, so every test starts with an empty registry.
class ServiceTest : public ControllerFixture {
protected:
    ServiceTest() : ControllerFixture({"TestDesign", "Design", "1"}) {}
};

}  // namespace vexlor_test

#endif
