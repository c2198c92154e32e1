// One state for the transfer buffer: whatever path imported a device's copy (the block
// codec, the per-register path of a synchronization or of the DATA records), the
// buffer keeps the controller's bytes, so that a one-device receive through a window,
// which imports the rest of the copy from the buffer, gives every register its value.
// Every format with non-zero multi-byte values, for every family, against the simulator.
#include <gtest/gtest.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "PlcSimulator.h"
#include "ValueParser.h"

namespace {

using namespace Vexlor;
using vexlor_test::EditedParamFile;

struct Family {
    const char* name;
    const char* identity;  // the attributes of VEXLOR-Mapping that choose the encoding
    const char* host;
    const char* address;
};

const char* const fileIdentity =
    R"(plc-brand="siemens" plc-system="step-7" protocol="block_mode" plc-model="simatic_s7-300")";

const Family families[] = {
    {"S7", fileIdentity, "plc-s7-1", "127.0.0.11"},
    {"Unity",
     R"(plc-brand="schneider" plc-system="unity pro" protocol="block_mode" plc-model="m340")",
     "plc-mb-1", "127.0.0.20"},
    {"Digi",
     R"(plc-brand="rabbit" plc-system="standard-c" protocol="block_mode" plc-model="rcm_4010")",
     "plc-mb-2", "127.0.0.21"},
    {"BC9020",
     R"(plc-brand="beckhoff" plc-system="twincat" protocol="block_mode" plc-model="BC9020")",
     "plc-mb-3", "127.0.0.22"},
    {"CX9020",
     R"(plc-brand="beckhoff" plc-system="twincat" protocol="block_mode" plc-model="cx9020")",
     "plc-mb-3", "127.0.0.22"},
};

// The text a register of the block is set to: every element the same non-zero value
// whose bytes all differ, so that a reversed or half-swapped element shows.
std::string elementText(const Register& reg) {
    switch (reg.getFormat()) {
        case uInt8:
            return "0xA5";
        case Int8:
            return "-2";
        case uInt16:
        case Int16:
            return "0x1234";
        case uInt32:
        case Int32:
            return "0x12345678";
        case uInt64:
        case Int64:
            return "0x0102030405060708";
        case Float32:
            return "-1234.5";
        case Float64:
            return "3.0000000001e10";
        case Date:
            return "2024-03-05T06:07:08";
        case String:
            return "ab";
    }
    return "";
}

std::string valueText(const Register& reg) {
    std::string text;
    for (uint32_t i = 0; i < reg.getDimension1(); ++i) {
        if (i != 0) text += ';';
        for (uint32_t j = 0; j < reg.getDimension2(); ++j)
            text += (j != 0 ? "," : "") + elementText(reg);
    }
    return text;
}

// Every element's text, and the bytes of numbers, of the received or the sent values.
std::string valuesOf(const Register& reg, bool received) {
    std::string seen;
    for (uint32_t i = 0; i < reg.getDimension1(); ++i)
        for (uint32_t j = 0; j < reg.getDimension2(); ++j)
            seen += (received ? reg.getInputValAsString(i, j) : reg.getOutputValAsString(i, j)) +
                    '|';
    if (reg.getFormat() != String)
        seen += received ? reg.dumpInputVal(false) : reg.dumpOutputVal(false);
    return seen;
}

struct Case {
    Family family;
    bool masters;  // the block's registers are masters: the download imports them
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.family.name << (c.masters ? " with masters" : " with DATA records");
}

class WindowImportTest : public vexlor_test::ServiceTest,
                         public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        const Case& c = GetParam();
        file_ = std::make_unique<EditedParamFile>(
            "register/formats.vexlorparam",
            std::vector<EditedParamFile::Edit>{{fileIdentity, c.family.identity}});
        if (c.masters) masterFile();
        simulator_ = std::make_unique<VexlorSim::PlcSimulator>(file_->path(), c.family.address);
        simulator_->start();
    }
    void TearDown() override {
        ServiceTest::TearDown();
        simulator_.reset();
        file_.reset();
        Log::topics_ = 0;
    }

    // The same file with every register of the block rw a master.
    void masterFile() {
        std::string text = vexlor_test::readFile(file_->path());
        const std::string::size_type begin = text.find("<Block name=\"rw\"");
        const std::string::size_type end = text.find("</Block>", begin);
        for (auto at = text.find("synchro=\"none\"", begin); at < end;
             at = text.find("synchro=\"none\"", at))
            text.replace(at, 14, "synchro=\"master\"");
        std::ofstream(file_->path()) << text;
    }

    std::unique_ptr<EditedParamFile> file_;
    std::unique_ptr<VexlorSim::PlcSimulator> simulator_;
};

TEST_P(WindowImportTest, AWindowedReceiveAfterAMasterDownloadGivesEveryValue) {
    const Case& c = GetParam();
    // The controller holds the values: sent once by another client.
    PLC* writer = cluster("Writer")->getPLC(c.family.host, file_->path());
    Device* dev = writer->getDevice("dev1");
    const registerListType& registers = dev->getRegisterCollection("rw");
    for (Register* reg : registers) VexlorCli::ValueParser::parse(*reg, valueText(*reg))(*reg);
    writer->connect(NO_SYNCHRO, true, false);
    ASSERT_EQ(writer->send("rw"), 0);

    // A client that downloads them, then receives the first two bytes through a window;
    // without the masters, the DATA records of the receives take the per-register path.
    PLC* plc = cluster("Reader")->getPLC(c.family.host, file_->path());
    if (!c.masters) Log::topics_ = DATA | RECV;
    testing::internal::CaptureStderr();
    plc->connect(MASTER_SYNCHRO, true, false);
    if (!c.masters) {
        EXPECT_EQ(plc->recv("rw"), 0);
    }
    const MemoryArea copy = plc->getDevice("dev1")->getBlockArea("rw", Input);
    plc->setReadBlockAttributes("rw", copy.area, copy.offset, 2);
    EXPECT_EQ(plc->getDevice("dev1")->recv("rw"), 0);
    testing::internal::GetCapturedStderr();

    Device* reader = plc->getDevice("dev1");
    for (const Register* sent : registers) {
        SCOPED_TRACE(sent->getName());
        EXPECT_EQ(valuesOf(*reader->getRegister(sent->getName()), true), valuesOf(*sent, false));
    }
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Family& family : families) {
        all.push_back({family, true});
        all.push_back({family, false});
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.family.name) + (info.param.masters ? "Masters" : "DataRecords");
}

INSTANTIATE_TEST_SUITE_P(Families, WindowImportTest, ::testing::ValuesIn(cases()), caseName);

}  // namespace
