// One model of a parameter file for the library, `vexlor check` and the simulator, over
// every parameter file of the repository (the examples, the test data with its hostile
// and sloppy files, the fuzz seeds): the check calls an error whatever the library
// refuses, and the memory the simulator serves is exactly the memory the library's
// transfers address, for every family and mode among them.
#include <gmock/gmock.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <map>
#include <set>

#include "MemoryLayout.h"
#include "SuiteSupport.h"

namespace {

using namespace Vexlor;

const std::string schema = std::string(VEXLOR_SOURCE_DIR) + "/share/vexlorparam.xsd";

std::vector<std::string> repositoryFiles() {
    return vexlor_test::repositoryParamFiles(VEXLOR_SOURCE_DIR);
}

// Whether the library builds the file as a client's first request does: a cluster of
// its own, the file read afresh, with the service a client has.
bool libraryBuilds(const std::string& file) {
    Service::getInstance(0, nullptr);
    ParamFileCache::clear();
    const std::unique_ptr<Cluster> cluster = Service::makeCluster("FileModelTest", file);
    try {
        cluster->getPLC("localhost", file);
        return true;
    } catch (const VexlorException&) {
        return false;
    }
}

// The end of every S7 data block, or of the Modbus register image, that the library's
// placements reach.
struct Extent {
    std::map<uint64_t, uint64_t> dataBlocks;
    uint64_t modbusBytes = 0;
};

Extent extentOf(const std::vector<ParamPlacement>& placements, bool s7) {
    Extent extent;
    for (const ParamPlacement& p : placements) {
        const uint64_t end = p.area.offset + p.area.length;
        if (s7) {
            uint64_t& size = extent.dataBlocks[p.area.area];
            size = std::max(size, end);
        } else {
            extent.modbusBytes = std::max(extent.modbusBytes, p.area.area + end);
        }
    }
    return extent;
}

void expectServedAsPlaced(const ParamModel& model, const std::string& file) {
    const PLC& plc = *model.getController();
    const VexlorSim::MemoryLayout layout(file);
    const bool s7 = layout.getProtocol() == VexlorSim::Protocol::S7;
    EXPECT_EQ(s7, FamilyRules::protocolOf(plc.getSystem()) == S7Protocol);
    EXPECT_EQ(layout.isBlockMode(), PLC::whichProtocolMode(plc.getProtocolMode()) == BlockMode);
    EXPECT_EQ(layout.getChecksum(), plc.getLocalChecksum());
    const Extent extent = extentOf(model.getPlacements(), s7);
    if (s7) {
        std::map<uint64_t, uint64_t> served;
        for (const auto& [number, size] : layout.getDataBlocks()) served[number] = size;
        EXPECT_EQ(served, extent.dataBlocks);
        return;
    }
    // The connection's proof that the controller answers reads the base register too.
    const uint64_t base = static_cast<uint16_t>(static_cast<int32_t>(plc.getBaseAddress()) / 2);
    EXPECT_EQ(layout.getRegisterCount(), std::max((extent.modbusBytes + 1) / 2, base + 1));
}

TEST(FileModel, CheckRefusesWhatTheLibraryRefusesAndTheSimulatorServesItsLayout) {
    size_t refused = 0;
    std::set<std::string> servedKinds;
    for (const std::string& file : repositoryFiles()) {
        SCOPED_TRACE(file);
        const bool builds = libraryBuilds(file);
        ParamFileCache::clear();
        const ParamModel model = ParamModel::read(file, schema);
        EXPECT_EQ(model.getController() != nullptr, builds);
        if (!builds) {
            ++refused;
            EXPECT_GT(model.errors(), 0u)
                << "the check calls a file sound that the library refuses";
            EXPECT_THROW(model.requireController(), VexlorException);
            EXPECT_THROW(VexlorSim::MemoryLayout{file}, VexlorException);
            continue;
        }
        const PLC& plc = *model.getController();
        if (FamilyRules::protocolOf(plc.getSystem()) == CNVProtocol) continue;
        expectServedAsPlaced(model, file);
        std::string kind = plc.getBrand() + " " + plc.getProtocolMode();
        StringUtilities::toLower(kind);
        servedKinds.insert(kind);
    }
    EXPECT_GE(refused, 10u);
    // Every family the simulator serves, and both modes.
    for (const char* kind : {"siemens block_mode", "siemens device_mode", "schneider block_mode",
                             "schneider device_mode", "rabbit block_mode", "beckhoff block_mode",
                             "beckhoff device_mode"})
        EXPECT_EQ(servedKinds.count(kind), 1u) << kind;
}

TEST(FileModel, PlacesEveryDevicesCopyAndInBlockModeTheWholeBlock) {
    const std::string file = std::string(VEXLOR_TEST_DATA_DIR) + "/sim_s7_block.vexlorparam";
    const ParamModel model = ParamModel::read(file);
    const PLC& plc = model.requireController();
    for (const ClassInfo& info : plc.getClassCollection()) {
        for (const BlockInfo& block : info.blocks) {
            size_t copies = 0;
            bool whole = false;
            for (const ParamPlacement& p : model.getPlacements()) {
                if (p.block != block.name) continue;
                if (p.device.empty()) {
                    whole = true;
                    EXPECT_EQ(p.area.area, block.address);
                    EXPECT_EQ(p.area.length, block.bufferSize);
                    continue;
                }
                ++copies;
                const Device& device = *plc.getDevice(p.device);
                EXPECT_EQ(p.area.offset, device.getAddress() * block.memSize);
                EXPECT_EQ(p.area.length, block.memSize);
            }
            EXPECT_TRUE(whole) << block.name;
            EXPECT_EQ(copies, info.deviceLabels.size()) << block.name;
        }
    }
}

TEST(FileModel, AnUnreadableFileIsAnErrorAndTheLibrarysRefusal) {
    const ParamModel model = ParamModel::read("/nonexistent/plant.vexlorparam");
    ASSERT_EQ(model.errors(), 1u);
    EXPECT_EQ(model.getController(), nullptr);
    try {
        model.requireController();
        ADD_FAILURE() << "nothing raised";
    } catch (const VexlorException& ex) {
        EXPECT_THAT(ex.what(), testing::HasSubstr("plant.vexlorparam was not found"));
    }
}

}  // namespace
