// Pieces the suites share: the files of tests/data and edited copies of them, the code
// a call raises, a guard of the log masks, and a fresh service per test with the
// controllers built from parameter files through it. Header-only: the suites that use
// it are C++17, unlike the Snap7 peer of this folder.
#ifndef VEXLOR_TESTS_SUPPORT_SUITESUPPORT_H
#define VEXLOR_TESTS_SUPPORT_SUITESUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OpeningWait.h"
#include "S7EngineUnderTest.h"

namespace vexlor_test {

inline std::string dataFile(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/" + name;
}

// Every parameter file of the repository under `sourceDir`: the examples, the test data
// with its hostile and sloppy files, the fuzz seeds, in name order.
inline std::vector<std::string> repositoryParamFiles(const std::string& sourceDir) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const char* dir : {"examples", "tests", "fuzz", "share", "docs", "tools"}) {
        const fs::path root = fs::path(sourceDir) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".vexlorparam")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of a data file with some texts replaced, each of which must occur exactly
// once, written to the working directory and removed with the object.
class EditedParamFile {
public:
    using Edit = std::pair<std::string, std::string>;

    EditedParamFile(const std::string& baseName, const std::vector<Edit>& edits) {
        std::string text = readFile(dataFile(baseName));
        for (const Edit& edit : edits) {
            const std::string::size_type at = text.find(edit.first);
            if (at == std::string::npos || text.find(edit.first, at + 1) != std::string::npos)
                throw std::logic_error("not exactly once in " + baseName + ": " + edit.first);
            text.replace(at, edit.first.size(), edit.second);
        }
        // Cases of one suite run as parallel processes in the same folder.
        static int counter = 0;
        path_ =
            "edited-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".vexlorparam";
        std::ofstream(path_) << text;
    }
    ~EditedParamFile() { std::remove(path_.c_str()); }
    EditedParamFile(const EditedParamFile&) = delete;
    EditedParamFile& operator=(const EditedParamFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs `action` and returns the code it raised (and its message); fails the test if
// it raised nothing.
template <typename Action>
Vexlor::ErrorCode raisedCode(Action&& action, std::string* message = nullptr) {
    try {
        action();
    } catch (const Vexlor::VexlorException& e) {
        if (message != nullptr) *message = e.getMessage();
        return e.getCode();
    }
    ADD_FAILURE() << "nothing was raised";
    return Vexlor::UNKNOWN_ERROR;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The log masks are process-wide: a case sets its own and gets the previous ones
// back at the end.
class LogMaskGuard {
public:
    explicit LogMaskGuard(uint64_t topics = 0, uint64_t systopics = 0) noexcept
        : savedTopics_(Vexlor::Log::topics_), savedSystopics_(Vexlor::Log::systopics_) {
        Vexlor::Log::topics_ = topics;
        Vexlor::Log::systopics_ = systopics;
    }
    ~LogMaskGuard() {
        Vexlor::Log::topics_ = savedTopics_;
        Vexlor::Log::systopics_ = savedSystopics_;
    }
    LogMaskGuard(const LogMaskGuard&) = delete;
    LogMaskGuard& operator=(const LogMaskGuard&) = delete;

private:
    uint64_t savedTopics_;
    uint64_t savedSystopics_;
};

// The cluster names a suite builds its controllers in.
struct ClusterNames {
    const char* defaultClass;   // of cluster() without a name
    const char* designPrefix;   // controller() numbers its clusters after it
    const char* designVersion;  // and gives them this version
};

// A fresh service for every test, so clusters and controllers never carry over.
class ControllerFixture : public ::testing::Test {
protected:
    explicit ControllerFixture(const ClusterNames& names) : names_(names) {}

    void SetUp() override { service_ = Vexlor::Service::getInstance(0, nullptr); }
    void TearDown() override { Vexlor::Service::deleteInstance(); }

    Vexlor::Cluster* cluster() { return cluster(names_.defaultClass); }
    Vexlor::Cluster* cluster(const std::string& className,
                             const std::string& classVersion = "1.0") {
        return withS7EngineUnderTest(service_->getCluster(className, classVersion));
    }
    // A controller built from a parameter file, in a cluster of its own so that each
    // call reads its file.
    Vexlor::PLC* controller(const std::string& path, const std::string& host = "plc-s7-1") {
        return cluster(names_.designPrefix + std::to_string(++designs_), names_.designVersion)
            ->getPLC(host, path);
    }

    Vexlor::Service* service_ = nullptr;

private:
    ClusterNames names_;
    int designs_ = 0;
};

}  // namespace vexlor_test

#endif
