// Files with a header class beside the design classes, as the generator and `vexlor new`
// write them, with the header class first and last: every synchro mode connects with
// the checksum comparison against the simulator, with no ERROR record but the
// connection's own, and the all-device and group receives of the design's blocks give
// what the simulator holds, as each device's own receive does.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Layout.h"
#include "ParamFileWriter.h"
#include "PlcSimulator.h"
#include "BlockTestSupport.h"
#include "ValueParser.h"

namespace {

using namespace Vexlor;
using vexlor_test::dataFile;
using vexlor_test::readFile;

// The text of a `vexlor new` file of the layout.
std::string newFile(const std::string& layout) {
    std::istringstream in(layout);
    return VexlorCli::ParamFileWriter(VexlorCli::Layout::read(in, "layout"), "1.0.0")
        .text("2026-12-01 10:00:00");
}

const std::string newS7 = R"(brand: siemens
system: step-7
model: simatic_s7-1500
mode: block_mode
devices: Pump pump1 pump2
Pump,Status,read-only,speed,float32,1,,master
Pump,Status,read-only,count,uint32,2,,none
Pump,Status,read-only,since,date,1,,none
Pump,Status,read-only,name,string,1,12,none
Pump,Limits,read-write,high,int16,2x2,,master
Pump,Limits,read-write,low,float64,1,,slave
Pump,Command,write-only,run,uint8,1,,slave
)";

const std::string newModbus = R"(brand: schneider
system: unity pro
model: m340
mode: device_mode
devices: Tank tank1 tank2 tank3
Tank,Level,read-only,level,float32,1,,master
Tank,Level,read-only,total,uint64,1,,none
Tank,Level,read-only,label,string,1,8,none
Tank,Set,read-write,target,int32,2,,slave
Tank,Set,read-write,seen,date,1,,master
)";

struct FileCase {
    const char* name;
    std::function<std::string()> text;
    const char* host;
    const char* address;
};

const FileCase fileCases[] = {
    {"Example", [] { return readFile(dataFile("example.vexlorparam")); }, "plc-s7-1",
     "127.0.0.11"},
    {"AllTypes", [] { return readFile(VEXLOR_ALLTYPES_PARAM_FILE); }, "plc-s7-1", "127.0.0.11"},
    {"NewS7", [] { return newFile(newS7); }, "plc-s7-1", "127.0.0.11"},
    {"NewModbus", [] { return newFile(newModbus); }, "plc-mb-1", "127.0.0.20"},
};

std::ostream& operator<<(std::ostream& out, const FileCase& file) { return out << file.name; }

// The same file with the header class moved behind the others.
std::string headerLast(std::string text) {
    const std::string::size_type label = text.find("label=\"VexlorHeader\"");
    const std::string::size_type begin = text.rfind("<VEXLOR-Class", label);
    const std::string close = "</VEXLOR-Class>";
    const std::string::size_type end = text.find(close, label) + close.size();
    const std::string header = text.substr(begin, end - begin);
    text.erase(begin, end - begin);
    text.insert(text.find("</VEXLOR-Mapping>"), header + "\n");
    return text;
}

// A value text for every element of the register, as `vexlor write` reads it.
std::string valueText(const Register& reg) {
    std::string element = "7";
    if (reg.getFormat() == Date) element = "2024-03-05T06:07:08";
    if (reg.getFormat() == String) element = "x";
    std::string text;
    for (uint32_t i = 0; i < reg.getDimension1(); ++i) {
        if (i != 0) text += ';';
        for (uint32_t j = 0; j < reg.getDimension2(); ++j) text += (j != 0 ? "," : "") + element;
    }
    return text;
}

// Every element of every received register of the block, device by device.
std::string received(const PLC& plc, const std::string& block) {
    std::string seen;
    for (const auto& device : plc.getDeviceMap()) {
        if (!device.second->hasBlock(block)) continue;
        for (const Register* reg : device.second->getRegisterCollection(block))
            for (uint32_t i = 0; i < reg->getDimension1(); ++i)
                for (uint32_t j = 0; j < reg->getDimension2(); ++j)
                    seen += reg->getName() + "=" + reg->getInputValAsString(i, j) + " ";
    }
    return seen;
}

using Param = std::tuple<FileCase, bool>;

class HeaderLayoutTest : public vexlor_test::ServiceTest,
                         public ::testing::WithParamInterface<Param> {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        const auto& [file, last] = GetParam();
        const std::string text = last ? headerLast(file.text()) : file.text();
        // Cases run as parallel processes in the same folder.
        path_ = std::string("header-layout-") + file.name + (last ? "-last-" : "-first-") +
                std::to_string(getpid()) + ".vexlorparam";
        std::ofstream(path_) << text;
        simulator_ = std::make_unique<VexlorSim::PlcSimulator>(path_, file.address);
        simulator_->start();
        fillMemory();
    }
    void TearDown() override {
        ServiceTest::TearDown();
        simulator_.reset();
        std::remove(path_.c_str());
    }

    // A pattern of non-zero bytes over the design's memory, the checksum kept.
    void fillMemory() {
        const VexlorSim::MemoryLayout& layout = simulator_->getLayout();
        const auto checksum = layout.getChecksumPosition();
        const std::vector<uint8_t> kept = simulator_->read(checksum->area, checksum->offset, 4);
        if (layout.getProtocol() == VexlorSim::Protocol::S7) {
            for (const auto& [number, size] : layout.getDataBlocks())
                simulator_->poke(number, 0, pattern(size));
        } else {
            // Register 0 answers the opening probe; the rest holds the design.
            simulator_->poke(2, 0, pattern(2 * layout.getRegisterCount() - 2));
        }
        simulator_->poke(checksum->area, checksum->offset, kept);
    }
    static std::vector<uint8_t> pattern(size_t size) {
        std::vector<uint8_t> bytes(size);
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 29 + 3) | 1;
        return bytes;
    }

    static void setSlaveRegisters(PLC& plc) {
        for (const auto& device : plc.getDeviceMap())
            for (const std::string& name : registerNames(*device.second)) {
                Register* reg = device.second->getRegister(name);
                if (reg->getSynchroType() == Slave)
                    VexlorCli::ValueParser::parse(*reg, valueText(*reg))(*reg);
            }
    }
    static std::vector<std::string> registerNames(const Device& device) {
        std::vector<std::string> names;
        std::istringstream words(device.getRegisterList());
        for (std::string name; words >> name;) names.push_back(name);
        return names;
    }
    // The blocks the design devices receive: every input block but the header's.
    static std::vector<std::string> designInputBlocks(const PLC& plc) {
        std::vector<std::string> blocks;
        for (const ClassInfo& info : plc.getClassCollection()) {
            if (info.deviceLabels == std::vector<std::string>{"VexlorHeader"}) continue;
            for (const BlockInfo& block : info.blocks)
                if (block.accessType != Output) blocks.push_back(block.name);
        }
        return blocks;
    }

    std::string path_;
    std::unique_ptr<VexlorSim::PlcSimulator> simulator_;
};

TEST_P(HeaderLayoutTest, EveryModeConnectsAndTheDesignBlocksArriveForAllDevices) {
    const FileCase& file = std::get<0>(GetParam());
    for (const SynchroMode mode : {NO_SYNCHRO, MASTER_SYNCHRO, SLAVE_SYNCHRO, FULL_SYNCHRO}) {
        SCOPED_TRACE("synchro mode " + std::to_string(mode));
        Cluster* group = cluster("Design" + std::to_string(mode));
        PLC* plc = group->getPLC(file.host, path_);
        setSlaveRegisters(*plc);
        {
            const vexlor_test::LogMaskGuard errors(ERROR);
            testing::internal::CaptureStderr();
            EXPECT_NO_THROW(plc->connect(mode, true, true));
            const std::string err = testing::internal::GetCapturedStderr();
            // The one ERROR record of a connect names the connection.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        ASSERT_TRUE(plc->isConnected(false));

        const std::vector<std::string> blocks = designInputBlocks(*plc);
        ASSERT_FALSE(blocks.empty());
        for (const std::string& block : blocks) {
            SCOPED_TRACE(block);
            EXPECT_EQ(plc->recv(block), 0);
            const std::string whole = received(*plc, block);
            EXPECT_EQ(group->recv(block), 0);
            EXPECT_EQ(received(*plc, block), whole);
            for (const auto& device : plc->getDeviceMap()) {
                if (!device.second->hasBlock(block)) continue;
                EXPECT_EQ(device.second->recv(block), 0) << device.first;
            }
            EXPECT_EQ(received(*plc, block), whole);
        }
        plc->disconnect();
    }
}

// A client's own connects open at once: the reconnection delays pace only the link's
// re-openings on its own.
TEST_P(HeaderLayoutTest, ConnectDisconnectConnectInARow) {
    PLC* plc = cluster("Again")->getPLC(std::get<0>(GetParam()).host, path_);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_NO_THROW(plc->connect(MASTER_SYNCHRO, true, true));
        EXPECT_TRUE(plc->isConnected(false));
        plc->disconnect();
        EXPECT_FALSE(plc->isEnabled());
    }
}

std::string caseName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "HeaderLast" : "HeaderFirst");
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(fileCases), ::testing::Bool()),
                         caseName);

}  // namespace
