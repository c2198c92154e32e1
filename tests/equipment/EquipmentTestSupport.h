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

#include "TestPeers.h"
#include "SuiteSupport.h"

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
