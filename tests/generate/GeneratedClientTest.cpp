// The client that `vexlor generate` wrote for the pumps example, built with the
// project, against the simulated controller plc-s7-1: its test program, and a
// program that moves values through the generated register getters.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "PlcSimulator.h"

namespace {

using plcsim_test::ChildProcess;

const std::string pumpsFile = VEXLOR_PUMPS_FILE;
const std::string pumpsDir = pumpsFile.substr(0, pumpsFile.find_last_of('/'));
const std::chrono::milliseconds timeout(60000);

class GeneratedClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        simulator_ = std::make_unique<VexlorSim::PlcSimulator>(pumpsFile, "plc-s7-1");
        simulator_->start();
    }

    // The programs read s7-pumps.vexlorparam from their working directory.
    static std::unique_ptr<ChildProcess> run(const std::string& program) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "-C", pumpsDir, program});
    }

    std::unique_ptr<VexlorSim::PlcSimulator> simulator_;
};

TEST_F(GeneratedClientTest, TestProgramConnectsWithTheChecksumAndPrintsTheDeployUnit) {
    const auto child = run(VEXLOR_PUMPS_TEST);
    EXPECT_EQ(child->wait(timeout), 0) << child->errors();
    EXPECT_EQ(child->output(), "PumpDU\n");
}

TEST_F(GeneratedClientTest, TestProgramEndsAbnormallyOnAnotherChecksum) {
    simulator_->setChecksum(1);
    const auto child = run(VEXLOR_PUMPS_TEST);
    EXPECT_EQ(child->wait(timeout), 128 + SIGABRT);
    EXPECT_EQ(child->output(), "PumpDU\n");
    EXPECT_NE(child->errors().find("Checksum in PLC: '1'"), std::string::npos) << child->errors();
}

TEST_F(GeneratedClientTest, GettersMoveEachDevicesValues) {
    const auto child = run(VEXLOR_PUMPS_CLIENT);
    EXPECT_EQ(child->wait(timeout), 0) << child->errors();
    EXPECT_EQ(child->output(),
              "pump1 limits 1,-1,10 target 1.5 label ''\n"
              "pump2 limits 2,-2,20 target 3 label ''\n");
}

}  // namespace
