// Shared pieces of the block and transfer suites: access to the members the library
// reserves to itself, a fresh service per test, parameter files written on the fly,
// and the code a call raises.
#ifndef VEXLOR_TESTS_BLOCKS_BLOCKTESTSUPPORT_H
#define VEXLOR_TESTS_BLOCKS_BLOCKTESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

inline std::string dataFile(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A data file with some texts replaced (each must occur exactly once), written to the
// working directory and removed with the object.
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
        static int counter = 0;
        path_ = "blk-edited-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
                ".vexlorparam";
        std::ofstream(path_) << text;
    }
    ~EditedParamFile() { std::remove(path_.c_str()); }
    EditedParamFile(const EditedParamFile&) = delete;
    EditedParamFile& operator=(const EditedParamFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The code `action` raised (and its message); a test failure when it raised nothing.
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

// Every test gets a fresh service, so clusters and controllers never carry over.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service_ = Vexlor::Service::getInstance(0, nullptr); }
    void TearDown() override { Vexlor::Service::deleteInstance(); }

    Vexlor::Cluster* cluster(const std::string& className = "BlkClass") {
        return service_->getCluster(className, "1.0");
    }
    // Each controller in a cluster of its own, so that each reads its own file.
    Vexlor::PLC* controller(const std::string& path, const std::string& host = "plc-s7-1") {
        return cluster("BlkDesign" + std::to_string(++designs_))->getPLC(host, path);
    }

    Vexlor::Service* service_ = nullptr;
    int designs_ = 0;
};

}  // namespace vexlor_test

#endif
