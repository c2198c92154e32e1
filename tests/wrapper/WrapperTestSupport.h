// Shared pieces of the wrapper suites: the AllTypes controller simulated on its host
// and a process without deploy unit and service before and after every test.
#ifndef VEXLOR_TESTS_WRAPPER_WRAPPERTESTSUPPORT_H
#define VEXLOR_TESTS_WRAPPER_WRAPPERTESTSUPPORT_H

#include <gtest/gtest.h>
#include <vexlor/interface/utility/TsCounter.h>
#include <vexlor/vexlor.h>

#include <memory>
#include <string>

#include "AllTypesDUController.h"
#include "AllTypesDUDeployUnit.h"
#include "PlcSimulator.h"
#include "SuiteSupport.h"

namespace vexlor_test {

const std::string allTypesFile = VEXLOR_ALLTYPES_PARAM_FILE;
const std::string allTypesHost = "Siemens_Step7Device";
constexpr uint32_t allTypesChecksum = 3141592653u;

class WrapperTest : public ::testing::Test {
protected:
    // Only the service is deleted first here; the test itself creates the deploy unit when it asks
    // for one.
    void SetUp() override {
        Vexlor::Service::deleteInstance();
        serve(allTypesFile);
    }
    // Deleting the deploy unit leaves the service standing, so both have to go, the service
    // second. Log topics and test clock belong to the whole process and would otherwise carry over
    // into the next test.
    void TearDown() override {
        VexlorWrapper::DeployUnit::deleteInstance();
        Vexlor::Service::deleteInstance();
        Vexlor::Log::topics_ = 0;
        Vexlor::TsCounter::resetTestClock();
        simulator_.reset();
    }

    void serve(const std::string& paramFile) {
        // Assigning the new simulator alone would construct it while the old one still stood for
        // the same host.
        simulator_.reset();
        simulator_ = std::make_unique<VexlorSim::PlcSimulator>(paramFile, allTypesHost);
        simulator_->start();
    }
    static AllTypesDU::DeployUnit* deployUnit() {
        return AllTypesDU::DeployUnit::getInstance("ERROR", VexlorWrapper::DeployConfig());
    }
    static uint32_t receivedChecksum(const Vexlor::PLC& plc) {
        // Reads 0 until a download has brought the header block; the parameter file must define
        // the header device.
        return plc.getDevice("VexlorHeader")->getRegister("_checksum")->getValUInt32();
    }

    std::unique_ptr<VexlorSim::PlcSimulator> simulator_;
};

}  // namespace vexlor_test

#endif
