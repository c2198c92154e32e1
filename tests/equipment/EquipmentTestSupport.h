// Shared pieces of the equipment suites: a fresh service per test, the parameter
// files of tests/data, edited copies of them, and checks of raised codes.
#ifndef VEXLOR_TESTS_EQUIPMENT_EQUIPMENTTESTSUPPORT_H
#define VEXLOR_TESTS_EQUIPMENT_EQUIPMENTTESTSUPPORT_H

#include <vexlor/interface/core/Context.h>
#include <vexlor/vexlor.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

inline std::string dataFile(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of a data file with some texts replaced, each of which must occur exactly
// once; removed when the object ends.
class EditedFile {
public:
    using Edit = std::pair<std::string, std::string>;

    EditedFile(const std::string& baseName, const std::vector<Edit>& edits) {
        std::string text = readFile(dataFile(baseName));
        for (const Edit& edit : edits) {
            const std::string::size_type at = text.find(edit.first);
            if (at == std::string::npos || text.find(edit.first, at + 1) != std::string::npos)
                throw std::logic_error("not exactly once in " + baseName + ": " + edit.first);
            text.replace(at, edit.first.size(), edit.second);
        }
        static int counter = 0;
        path_ =
            "edited-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".vexlorparam";
        std::ofstream(path_) << text;
    }
    ~EditedFile() { std::remove(path_.c_str()); }
    EditedFile(const EditedFile&) = delete;
    EditedFile& operator=(const EditedFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs `action` and returns the code it raised; fails the test if it raised nothing.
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

// A fresh service for every test, so every test starts with an empty registry.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service_ = Vexlor::Service::getInstance(0, nullptr); }
    void TearDown() override { Vexlor::Service::deleteInstance(); }

    Vexlor::Cluster* cluster(const std::string& className = "TestDesign",
                             const std::string& classVersion = "1.0") {
        return service_->getCluster(className, classVersion);
    }
    // A controller built from a parameter file, in its own cluster so that each call
    // reads its file.
    Vexlor::PLC* controller(const std::string& path, const std::string& host = "plc-s7-1") {
        return cluster("Design" + std::to_string(++designs_), "1")->getPLC(host, path);
    }

    Vexlor::Service* service_ = nullptr;
    int designs_ = 0;
};

}  // namespace vexlor_test

#endif
