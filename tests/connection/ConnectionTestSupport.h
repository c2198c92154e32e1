/*
 * Gives the connection suites a fixture that builds controllers through the service, and text
 * helpers for what a test captures from standard error. SetUp makes the service, controller() goes
 * from it to a cluster and on to a PLC, and TearDown deletes it, so a PLC pointer is good for one
 * test only. A test can wrap a call in stderrOf and search the returned text with the other
 * helpers.
 */
#ifndef VEXLOR_TESTS_CONNECTION_CONNECTIONTESTSUPPORT_H
#define VEXLOR_TESTS_CONNECTION_CONNECTIONTESTSUPPORT_H

#include <ModbusTestSupport.h>
#include <OpeningWait.h>
#include <S7EngineUnderTest.h>
#include <gtest/gtest.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClusterSettings.h"

namespace vexlor_test {

inline std::string dataFile(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/" + name;
}

// Controllers built the way a client builds them, in a fresh service per test; the log
// masks and the test clock are put back afterwards.
class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        VEXLOR_REQUIRE_TEST_NAMESPACE();
        savedTopics_ = Vexlor::Log::topics_;
        Vexlor::TsCounter::resetTestClock();
        Vexlor::Service::getInstance(0, nullptr);
    }

    void TearDown() override {
        // The service goes first, while the masks and clock of the test are still in force; both
        // are put back only after it.
        Vexlor::Service::deleteInstance();
        Vexlor::Log::topics_ = savedTopics_;
        Vexlor::TsCounter::resetTestClock();
    }

    static Vexlor::PLC* controller(const std::string& host, const std::string& file,
                                   const std::string& className = "ConnClass",
                                   const std::string& version = "1", bool shared = false) {
        Vexlor::Cluster* cluster = withS7EngineUnderTest(
            Vexlor::Service::getInstance(0, nullptr)->getCluster(className, version));
        // Set on each call, false as well as true, and before getPLC, so the controller is asked
        // for with this call's choice in place.
        vexlor_test::configure(cluster, [&](Vexlor::ClusterConfig& c) { c.setSharedConnection(shared); });
        return cluster->getPLC(host, dataFile(file));
    }

private:
    uint64_t savedTopics_ = 0;
};

// The texts that follow `marker` in the lines of `text` that contain it.
inline std::vector<std::string> recordsAfter(const std::string& text, const std::string& marker) {
    std::vector<std::string> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type at = line.find(marker);
        if (at != std::string::npos) records.push_back(line.substr(at + marker.size()));
    }
    return records;
}

inline int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    // Matches do not overlap: "aa" counts once in "aaa". `what` needs at least one character, as
    // its size is the step forward.
    for (std::string::size_type at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

inline bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    // The size check comes first because the subtraction is unsigned and would wrap for a text
    // shorter than `tail`.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs `body` with standard error captured and returns what it wrote.
template <typename Body>
std::string stderrOf(Body body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

constexpr int64_t SECOND = 1000000;  // test-clock steps are microseconds

}  // namespace vexlor_test

#endif
