// What the transfer suites share beyond the layouts: the names they use unqualified,
// and the fixture of one controller of a layout against its peer.
#ifndef VEXLOR_TESTS_TRANSFER_TRANSFERSUITE_H
#define VEXLOR_TESTS_TRANSFER_TRANSFERSUITE_H

#include <memory>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "TransferLayouts.h"

namespace transfer_test {

using namespace Vexlor;
using vexlor_test::acqSize;
using vexlor_test::dataFile;
using vexlor_test::deviceNames;
using vexlor_test::EditedParamFile;
using vexlor_test::Layout;
using vexlor_test::paramSize;
using vexlor_test::raisedCode;
using vexlor_test::Seen;
using vexlor_test::settingSize;

// The test names of a suite instantiated over layouts.
inline std::string layoutName(const ::testing::TestParamInfo<Layout>& info) {
    return info.param.name;
}

// A fresh service with the controller `plc_` of the layout and its peer `peer_`,
// which the suite's SetUp builds.
class LayoutTest : public vexlor_test::ServiceTest, public ::testing::WithParamInterface<Layout> {
protected:
    void TearDown() override {
        ServiceTest::TearDown();
        peer_.reset();
    }

    // The layout's first controller and its peer; the controller is not connected yet.
    void makeControllerAndPeer() {
        const Layout& layout = GetParam();
        peer_ = layout.makePeer(layout.s7 ? "127.0.0.11" : "127.0.0.20");
        plc_ = controller(dataFile(layout.file), layout.s7 ? "plc-s7-1" : "plc-mb-1");
    }

    Register* reg(int d, const char* name) const {
        return plc_->getDevice(deviceNames[d])->getRegister(name);
    }
    uint16_t peerWord(uint64_t block, uint64_t memSize, int d, uint64_t byte) const {
        return GetParam().word(*peer_, block, memSize, d, byte);
    }
    void setPeerWord(uint64_t block, uint64_t memSize, int d, uint64_t byte, uint16_t value) {
        GetParam().setWord(*peer_, block, memSize, d, byte, value);
    }
    // The requests an all-device transfer of a block makes.
    std::vector<Seen> allDeviceRequests(bool write, uint64_t block, uint64_t memSize) const {
        const Layout& layout = GetParam();
        if (layout.blockMode) return {peer_->expected(write, block, 0, 3 * memSize)};
        std::vector<Seen> seen;
        for (uint64_t device : layout.device)
            seen.push_back(peer_->expected(write, device, block, memSize));
        return seen;
    }

    std::unique_ptr<vexlor_test::Peer> peer_;
    PLC* plc_ = nullptr;
};

}  // namespace transfer_test

#endif
