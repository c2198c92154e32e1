// The generated test program and the example client as processes, against the
// simulated controller "Siemens_Step7Device": what they print, and how they end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "PlcSimulator.h"

namespace {

using plcsim_test::ChildProcess;

const std::string testProgram = VEXLOR_ALLTYPES_TEST;
const std::string exampleClient = VEXLOR_ALLTYPES_CLIENT;
const std::string exampleDir = VEXLOR_ALLTYPES_DIR;
// One minute, the longest a test waits for a child process to end.
const std::chrono::milliseconds timeout(60000);

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override { serveAllTypes(); }

    // A fresh controller memory, with the file's checksum in its header.
    void serveAllTypes() {
        // The old simulator is destroyed first. make_unique finishes before the assignment
        // releases the previous object, so without this line two simulators of the same controller
        // would exist for a moment.
        simulator_.reset();
        simulator_ = std::make_unique<VexlorSim::PlcSimulator>(
            exampleDir + "/fakeParamFile.vexlorparam", "Siemens_Step7Device");
        simulator_->start();
    }

    // The programs read fakeParamFile.vexlorparam from their working directory.
    static std::unique_ptr<ChildProcess> runIn(const std::string& dir, const std::string& program) {
        // env -C changes the directory for the child alone; the test process keeps its own, which
        // the case with "." relies on.
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "-C", dir, program});
    }

    std::unique_ptr<VexlorSim::PlcSimulator> simulator_;
};

TEST_F(DemoTest, TestProgramPrintsOnlyTheDeployUnitAndEndsNormally) {
    const auto child = runIn(exampleDir, testProgram);
    EXPECT_EQ(child->wait(timeout), 0) << child->errors();
    EXPECT_EQ(child->output(), "AllTypesDU\n");
}

// The program catches nothing: the exception ends it with abort, after the library
// logged it on standard error (the program selects the ERROR topic).
TEST_F(DemoTest, TestProgramEndsAbnormallyAfterTheLibraryLoggedTheFailure) {
    // Each case spoils one thing before the program runs: the checksum, the controller, or the
    // directory in which the parameter file is looked up.
    const struct {
        const char* name;
        std::function<void(VexlorSim::PlcSimulator&)> prepare;
        std::string workDir;
        const char* logged;
    } cases[] = {
        {"another checksum in the controller", [](auto& sim) { sim.setChecksum(1); }, exampleDir,
         "Checksum comparison failed. Checksum in parameter file: '3141592653' Checksum in PLC: "
         "'1' Disconnecting PLC now."},
        {"no controller answering", [](auto& sim) { sim.stop(); }, exampleDir,
         "a controller that is not connected yet: siemens_step7device (127.0.0.10:102): "
         "connection refused"},
        {"no parameter file", [](auto&) {}, ".",
         "The Parameter File fakeParamFile.vexlorparam was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have altered the checksum or stopped the simulator, so each one
        // starts from a fresh controller.
        serveAllTypes();
        c.prepare(*simulator_);
        const auto child = runIn(c.workDir, testProgram);
        // A child ended by a signal is reported as 128 plus the signal number, which gives 134 for
        // SIGABRT on Linux.
        EXPECT_EQ(child->wait(timeout), 128 + SIGABRT);
        EXPECT_EQ(child->output(), "AllTypesDU\n");
        const std::string& errors = child->errors();
        // Finds the message first, then searches backwards for an ERROR header in front of it. The
        // message must also come before the runtime's "terminate called", which proves that it was
        // logged before the program died.
        const std::string::size_type record = errors.find(c.logged);
        ASSERT_NE(record, std::string::npos) << errors;
        EXPECT_NE(errors.rfind("VEXLOR/ERROR", record), std::string::npos) << errors;
        EXPECT_LT(record, errors.find("terminate called")) << errors;
    }
}

TEST_F(DemoTest, ExampleClientFindsWhatItSentAtTheController) {
    const auto child = runIn(exampleDir, exampleClient);
    EXPECT_EQ(child->wait(timeout), 0) << child->output() << child->errors();
    const std::string& output = child->output();
    // Samples from the start, the middle and the end of the run: the connection, a received block,
    // a sent block, and a string array with its values.
    for (const char* part : {"Connected to siemens_step7device (127.0.0.10), checksum 3141592653",
                             "== testDevice1, block Acquisition received\nacqUInt8 uInt8[1][1]",
                             "== testDevice2, block Command sent",
                             "setStringArray2D String[2][3] NoSynchro, string-length: 10, input: "
                             "text-20 text-21 text-22 text-23 text-24 text-25 , output: text-20"})
        EXPECT_NE(output.find(part), std::string::npos) << part << " in:\n" << output;
    const std::string last = "The controller holds every value sent.\n";
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last);
}

}  // namespace
