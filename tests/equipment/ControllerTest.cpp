// The controller built from its parameter file: identity, generator data, devices,
// keywords in any letter case, number syntax, refusals in reading order.
#include "EquipmentTestSupport.h"

#include <gmock/gmock.h>
#include <vexlor/interface/equipment/S7Register.h>
#include <vexlor/interface/equipment/TwinCATRegister.h>
#include <vexlor/interface/equipment/UnityRegister.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <optional>

namespace {

using namespace Vexlor;
using vexlor_test::dataFile;
using vexlor_test::EditedFile;
using vexlor_test::endsWith;
using vexlor_test::raisedCode;

// Loads parameter files and checks what the resulting PLC, its devices and their registers report,
// or which error the load raises. Most tests start from a base file: edited() applies text
// replacements to a copy, loads it and returns the controller, while refusal() runs the same call
// and returns the error code and message. An edit pairs old text with new text, so its first half
// has to match the base file exactly, blanks and line breaks included. Larger tests keep their
// cases in a table and run them in one loop, loading the file anew for each case.
class ControllerTest : public vexlor_test::ServiceTest {
protected:
    PLC* edited(const std::vector<EditedFile::Edit>& edits,
                const std::string& base = "example.vexlorparam") {
        // The copy is stored before it is loaded, so it belongs to the fixture even when the load
        // raises, and its path stays valid after this method returns.
        files_.push_back(std::make_unique<EditedFile>(base, edits));
        return controller(files_.back()->path());
    }
    // The code an edited copy of a file raises, with the message.
    ErrorCode refusal(const std::vector<EditedFile::Edit>& edits, std::string* message = nullptr,
                      const std::string& base = "example.vexlorparam") {
        // The controller is dropped, since only the error matters here. A caller that passes a
        // message gets its text filled in for further checks.
        return raisedCode([&] { edited(edits, base); }, message);
    }

    // Owns the edited copies until the fixture is destroyed. The pointers keep each EditedFile in
    // place when the vector grows.
    std::vector<std::unique_ptr<EditedFile>> files_;
};

TEST_F(ControllerTest, ExampleFileGivesIdentityGeneratorDataAndDevices) {
    PLC* plc = cluster()->getPLC("PLC-S7-1", dataFile("example.vexlorparam"));

    EXPECT_EQ(plc->getName(), "plc-s7-1");
    EXPECT_EQ(plc->getIPAddress(), "127.0.0.11");
    EXPECT_EQ(plc->getDomain(), "TEST");
    // Brand, system, model and protocol mode are each kept twice: as the text of the file and as
    // the enum value read from it.
    EXPECT_EQ(plc->getBrand(), "siemens");
    EXPECT_EQ(plc->getSystem(), "step-7");
    EXPECT_EQ(plc->getModel(), "simatic_s7-300");
    EXPECT_EQ(plc->getProtocolMode(), "block_mode");
    // The protocol type is not the "protocol" attribute, which gives the mode. It follows from
    // plc-system: "step-7" gives SNAP7-TCP, while "unity pro" gives MODBUS-TCP.
    EXPECT_EQ(plc->getProtocolType(), "SNAP7-TCP");
    EXPECT_EQ(plc->getBrandID(), Siemens);
    EXPECT_EQ(plc->getSystemID(), Step7);
    EXPECT_EQ(plc->getModelID(), S7300);
    EXPECT_EQ(plc->getProtocolID(), BlockMode);
    EXPECT_EQ(plc->getBaseAddress(), 0u);
    EXPECT_EQ(plc->getLocalRelease(), "1.0.0");
    EXPECT_EQ(plc->getLocalOwner(), "operator");
    EXPECT_EQ(plc->getLocalDate(), "2016-05-02 10:20:00");
    EXPECT_EQ(plc->getLocalChecksum(), 123u);
    EXPECT_EQ(plc->getParamsFileName(), dataFile("example.vexlorparam"));

    // Devices keep the order of the file, and the header is one of them.
    EXPECT_EQ(plc->getDeviceList(), (std::vector<std::string>{"VexlorHeader", "dev1", "dev2"}));
    ASSERT_EQ(plc->getDeviceMap().size(), 3u);
    // The device map is indexed by position, not by label: entry 1 is the second device, as a pair
    // of its label and an owning pointer.
    EXPECT_EQ(plc->getDeviceMap()[1].second.get(), plc->getDevice("dev1"));
    EXPECT_EQ(PLCTestPeer::header(*plc), plc->getDevice("VexlorHeader"));
    EXPECT_EQ(plc->getDevice("VexlorHeader")->getRegisterList(), "_checksum");

    Device* dev2 = plc->getDevice("dev2");
    EXPECT_EQ(dev2->getPLC(), plc);
    EXPECT_EQ(dev2->getLabel(), "dev2");
    EXPECT_EQ(dev2->getRegisterList(), "temperature label mode");
    Register* label = dev2->getRegister("label");
    EXPECT_EQ(label->getFormat(), String);
    // The length is the string-len of 28 characters. The register takes 30 bytes in the block,
    // because an S7 string starts with two length bytes.
    EXPECT_EQ(label->getLength(), 28u);
    EXPECT_EQ(label->getBlockName(), "Acq");
    // A register takes its access from its block: "label" is in Acq, which is read-only, so it has
    // input access alone. "mode" below is in Setting and has the reverse.
    EXPECT_TRUE(label->hasInputAccess());
    EXPECT_FALSE(label->hasOutputAccess());
    Register* mode = dev2->getRegister("mode");
    EXPECT_EQ(mode->getBlockName(), "Setting");
    EXPECT_EQ(mode->getSynchroType(), Slave);
    EXPECT_FALSE(mode->hasInputAccess());
    EXPECT_TRUE(mode->hasOutputAccess());
    // The register class follows from the manufacturer, which is Siemens here.
    EXPECT_NE(dynamic_cast<S7Register*>(mode), nullptr);
}

TEST_F(ControllerTest, HeaderDeviceIsTheLastVexlorHeaderInstance) {
    // Without a device labelled "VexlorHeader" the header is null, and the file still loads.
    EXPECT_EQ(PLCTestPeer::header(*controller(dataFile("device-mode.vexlorparam"))), nullptr);

    // Renaming dev2 gives two devices with one label. Both stay in the list, so a repeated label
    // is not refused.
    PLC* plc = edited({{"label=\"dev2\"", "label=\"VexlorHeader\""}});
    EXPECT_EQ(plc->getDeviceList(),
              (std::vector<std::string>{"VexlorHeader", "dev1", "VexlorHeader"}));
    // Compared by position, because a lookup by label could not tell the two headers apart. The
    // header is entry 2, not entry 0.
    EXPECT_EQ(PLCTestPeer::header(*plc), plc->getDeviceMap()[2].second.get());
}

TEST_F(ControllerTest, GetDeviceComparesLabelsExactly) {
    // The controller is found in any letter case, unlike the device labels tried below.
    PLC* plc = cluster()->getPLC("Siemens_Step7Device", dataFile("example.vexlorparam"));
    EXPECT_EQ(plc->getName(), "siemens_step7device");
    // These differ from a real label by letter case, a missing character or a trailing blank, and
    // the last one is empty.
    for (const char* label : {"DEV1", "dev", "dev1 ", "vexlorheader", ""}) {
        SCOPED_TRACE(label);
        std::string message;
        EXPECT_EQ(raisedCode([&] { plc->getDevice(label); }, &message), PARAM_UNKNOWN_DEVICE_NAME);
        // The message ends in the label and the controller's name, for instance
        // "DEV1/siemens_step7device". For the empty label just the slash and the name remain.
        EXPECT_TRUE(endsWith(message, std::string(label) + "/siemens_step7device")) << message;
    }
}

// Every keyword table, each keyword in a letter case of its own, through the file.
TEST_F(ControllerTest, IdentityKeywordsAreReadInAnyLetterCase) {
    // "from" and "to" form one edit of the example file, and "check" then looks at the controller
    // loaded from it.
    struct Case {
        std::string from, to;
        std::function<void(const PLC&)> check;
    };
    auto brand = [](const char* text, PLCBrand id) {
        // The ID is recognised in any letter case, but getBrand() returns the text as the file
        // spells it, so "BeckHoff" stays "BeckHoff". The check copies the pointer to the text,
        // which stays valid because the cases pass string literals.
        return Case{"plc-brand=\"siemens\"", std::string("plc-brand=\"") + text + "\"",
                    [=](const PLC& plc) {
                        EXPECT_EQ(plc.getBrandID(), id);
                        EXPECT_EQ(plc.getBrand(), text);
                    }};
    };
    // Takes the expected protocol type too, because it depends on the system alone. The brand
    // remains "siemens" in these cases, and "unity pro" still gives MODBUS-TCP.
    auto system = [](const char* text, PLCSystem id, const char* protocol) {
        return Case{"plc-system=\"step-7\"", std::string("plc-system=\"") + text + "\"",
                    [=](const PLC& plc) {
                        EXPECT_EQ(plc.getSystemID(), id);
                        EXPECT_EQ(plc.getSystem(), text);
                        EXPECT_EQ(plc.getProtocolType(), protocol);
                    }};
    };
    auto mode = [](const char* text, ProtocolMode id) {
        return Case{"protocol=\"block_mode\"", std::string("protocol=\"") + text + "\"",
                    [=](const PLC& plc) {
                        EXPECT_EQ(plc.getProtocolID(), id);
                        EXPECT_EQ(plc.getProtocolMode(), text);
                    }};
    };
    // The model is changed while brand and system keep their Siemens values. "QUANTUM" loads under
    // them, so the load does not check that the model suits the brand.
    auto model = [](const char* text, PLCModel id) {
        return Case{"plc-model=\"simatic_s7-300\"", std::string("plc-model=\"") + text + "\"",
                    [=](const PLC& plc) {
                        EXPECT_EQ(plc.getModelID(), id);
                        EXPECT_EQ(plc.getModel(), text);
                    }};
    };
    const std::vector<Case> cases = {brand("SIEMENS", Siemens),
                                     brand("Schneider", Schneider),
                                     brand("RABBIT", Digi),
                                     brand("BeckHoff", Beckhoff),
                                     system("STEP-7", Step7, "SNAP7-TCP"),
                                     system("Tia-Portal", TiaPortal, "SNAP7-TCP"),
                                     system("unity pro", Unity, "MODBUS-TCP"),
                                     system("UNITY PRO", Unity, "MODBUS-TCP"),
                                     system("TwinCAT", TwinCat, "MODBUS-TCP"),
                                     system("Standard-C", StdC, "MODBUS-TCP"),
                                     system("LabVIEW", Labview, "CNV-TCP"),
                                     mode("Block_Mode", BlockMode),
                                     mode("DEVICE_MODE", DeviceMode),
                                     model("SIMATIC_ET-200S", ET200S),
                                     model("Simatic_S7-300", S7300),
                                     model("SIMATIC_S7-400", S7400),
                                     model("simatic_S7-1200", S71200),
                                     model("SIMATIC_S7-1500", S71500),
                                     model("Premium", Premium),
                                     model("QUANTUM", Quantum),
                                     model("M340", M340),
                                     model("BC9020", BC9020),
                                     model("Cx9020", CX9020),
                                     model("RCM_4010", RCM4010),
                                     model("rcm_2000", RCM2000),
                                     model("Compact_RIO", CompactRIO),
                                     model("PXI_RT", PXIRT),
                                     model("PXI_Windows", PXIWindows),
                                     model("PC_WINDOWS", PCWindows),
                                     model("Other_Support_CNV", OtherSupportCNV)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        c.check(*edited({{c.from, c.to}}));
    }
}

TEST_F(ControllerTest, RegistersAreOfTheClassOfTheManufacturer) {
    struct Case {
        const char* brand;
        // A function for each case is needed because dynamic_cast takes its class at compile time
        // and cannot read it from a table.
        std::function<bool(Register*)> isOfClass;
    };
    const Case cases[] = {
        {"Siemens", [](Register* r) { return dynamic_cast<S7Register*>(r) != nullptr; }},
        {"SCHNEIDER",
         [](Register* r) {
             // The second cast rules out the TwinCAT class, which the first alone would let
             // through if that class derives from UnityRegister.
             return dynamic_cast<UnityRegister*>(r) != nullptr &&
                    dynamic_cast<TwinCATRegister*>(r) == nullptr;
         }},
        {"rabbit",
         [](Register* r) {
             return dynamic_cast<UnityRegister*>(r) != nullptr &&
                    dynamic_cast<TwinCATRegister*>(r) == nullptr;
         }},
        {"Beckhoff", [](Register* r) { return dynamic_cast<TwinCATRegister*>(r) != nullptr; }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        // The system is "standard-c" for each brand, Siemens included, so a difference in register
        // class can come only from the brand.
        PLC* plc = edited({{"plc-brand=\"siemens\"", std::string("plc-brand=\"") + c.brand + "\""},
                           {"plc-system=\"step-7\"", "plc-system=\"standard-c\""}});
        for (const auto& device : plc->getDeviceMap()) {
            // The register list is one string with blanks between the names, so stream extraction
            // splits it back into single names.
            std::istringstream names(device.second->getRegisterList());
            for (std::string name; names >> name;)
                EXPECT_TRUE(c.isOfClass(device.second->getRegister(name))) << name;
        }
    }

    // A controller of its own file: a "rabbit" is a Digi controller on Modbus.
    PLC* rabbit = controller(dataFile("rabbit.vexlorparam"), "plc-mb-1");
    EXPECT_EQ(rabbit->getBrandID(), Digi);
    EXPECT_EQ(rabbit->getProtocolType(), "MODBUS-TCP");
    Device* meter = rabbit->getDevice("meter1");
    for (const char* name : {"count", "level"})
        EXPECT_NE(dynamic_cast<UnityRegister*>(meter->getRegister(name)), nullptr) << name;
}

TEST_F(ControllerTest, BlockAndRegisterKeywordsAreReadInAnyLetterCase) {
    struct Case {
        // There has to be at least one edit, because the loop below reads the first one for its
        // trace.
        std::vector<EditedFile::Edit> edits;
        std::function<void(Register&)> check;
    };
    // The mode is seen from the client's side: "read-only" gives input access without output,
    // "write-only" the reverse, and "read-write" both.
    auto blockMode = [](const char* text, bool in, bool out) {
        return Case{{{"name=\"Acq\" mode=\"read-only\"",
                      std::string("name=\"Acq\" mode=\"") + text + "\""}},
                    [=](Register& r) {
                        EXPECT_EQ(r.hasInputAccess(), in);
                        EXPECT_EQ(r.hasOutputAccess(), out);
                    }};
    };
    // The "temperature" register of Acq takes each format, with a size that fits it.
    auto format = [](const char* text, FormatType id, int width) {
        // A string element holds its two S7 length bytes and six characters.
        const std::string size = std::to_string(id == String ? 1 : width);
        // The sizes have to fit the format or the load would fail for another reason. "DWORD" has
        // width 4 and gets size 4 and mem-size 4. "String" has width 8 and gets size 1 and
        // mem-size 8, which is 2 length bytes plus 6 characters.
        std::string to = std::string("format=\"") + text +
                         "\" array-dim1=\"1\" array-dim2=\"1\" size=\"" + size + "\" mem-size=\"" +
                         std::to_string(width) + "\"";
        // A string register without string-len is refused, so the attribute is added for this
        // format.
        if (id == String) to += " string-len=\"6\"";
        return Case{
            {{"format=\"float32\" array-dim1=\"1\" array-dim2=\"1\" size=\"4\" mem-size=\"4\"",
              to}},
            [=](Register& r) { EXPECT_EQ(r.getFormat(), id); }};
    };
    auto synchro = [](const char* text, SynchroType id) {
        // The first edit opens the block for writing as well, and the second sets the synchro of
        // the register just before "label". Its text runs over the line break up to that name,
        // because the synchro attribute alone would not single out one register.
        return Case{{{"name=\"Acq\" mode=\"read-only\"", "name=\"Acq\" mode=\"read-write\""},
                     {"address=\"0\" synchro=\"none\"/>\n        <Register name=\"label\"",
                      std::string("address=\"0\" synchro=\"") + text +
                          "\"/>\n        <Register name=\"label\""}},
                    [=](Register& r) { EXPECT_EQ(r.getSynchroType(), id); }};
    };
    // Several keywords share a type: "BYTE" and "UInt8" both give uInt8, and "DT" and "Date" both
    // give Date. "INT" is the 16-bit type here, and "DInt" the 32-bit one. The last argument of
    // format is the width in bytes.
    const std::vector<Case> cases = {blockMode("READ-ONLY", true, false),
                                     blockMode("Write-Only", false, true),
                                     blockMode("Read-WRITE", true, true),
                                     format("BYTE", uInt8, 1),
                                     format("UInt8", uInt8, 1),
                                     format("Char", Int8, 1),
                                     format("INT8", Int8, 1),
                                     format("Word", uInt16, 2),
                                     format("UINT16", uInt16, 2),
                                     format("INT", Int16, 2),
                                     format("Int16", Int16, 2),
                                     format("DWORD", uInt32, 4),
                                     format("UInt32", uInt32, 4),
                                     format("DInt", Int32, 4),
                                     format("INT32", Int32, 4),
                                     format("REAL", Float32, 4),
                                     format("Float32", Float32, 4),
                                     format("DT", Date, 8),
                                     format("Date", Date, 8),
                                     format("UINT64", uInt64, 8),
                                     format("Int64", Int64, 8),
                                     format("FLOAT64", Float64, 8),
                                     format("String", String, 8),
                                     synchro("MASTER", Master),
                                     synchro("Slave", Slave),
                                     synchro("NONE", No)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits.front().second);
        // Blocks and registers are described once for the class and devices are its instances, so
        // the edit has to show in both devices.
        for (const char* label : {"dev1", "dev2"})
            c.check(*edited(c.edits)->getDevice(label)->getRegister("temperature"));
    }
}

// Unknown keywords name the lower-cased text; the first bad value in reading order is the
// one reported.
TEST_F(ControllerTest, BadValuesAreRefusedInReadingOrder) {
    // A bad number raises UNEXPECTED_ERROR, whereas a bad keyword has an error code for its own
    // table.
    const EditedFile::Edit badChecksum{"checksum=\"123\"", "checksum=\"abc\""};
    const EditedFile::Edit badBrand{"plc-brand=\"siemens\"", "plc-brand=\"Siemenz\""};
    // The letter case is not the fault in these keywords. "Unity-Pro" has a hyphen where the
    // keyword has a blank, "Block-Mode" a hyphen for an underscore, and "S7-300" lacks the
    // "simatic_" in front.
    const EditedFile::Edit badSystem{"plc-system=\"step-7\"", "plc-system=\"Unity-Pro\""};
    const EditedFile::Edit badMode{"protocol=\"block_mode\"", "protocol=\"Block-Mode\""};
    const EditedFile::Edit badModel{"plc-model=\"simatic_s7-300\"", "plc-model=\"S7-300\""};
    // The text reaches on to "used-mem" because address="0" alone also occurs at other elements,
    // such as dev1.
    const EditedFile::Edit badBase{"address=\"0\" used-mem", "address=\"x0\" used-mem"};
    const EditedFile::Edit badDevice{"label=\"dev1\" address=\"0\"",
                                     "label=\"dev1\" address=\"one\""};
    const EditedFile::Edit badAccess{"name=\"Acq\" mode=\"read-only\"",
                                     "name=\"Acq\" mode=\"ReadOnly\""};
    const EditedFile::Edit badFormat{"format=\"float32\"", "format=\"Float\""};
    const EditedFile::Edit badSynchro{"size=\"4\" mem-size=\"4\" address=\"0\" synchro=\"none\"",
                                      "size=\"4\" mem-size=\"4\" address=\"0\" synchro=\"None!\""};
    // This synchro is in a later block than the ones above, which lets it be paired with errors
    // that are read earlier.
    const EditedFile::Edit badLaterSynchro{"synchro=\"slave\"", "synchro=\"Owner\""};
    const EditedFile::Edit badBlockSize{"size=\"34\" mem-size=\"36\"",
                                        "size=\"34\" mem-size=\"big\""};
    struct Case {
        std::vector<EditedFile::Edit> edits;
        ErrorCode code;
        const char* messageTail;
    };
    // Cases with one bad value give the code of each. The pairs then fix the order, since only the
    // value read first may be reported: checksum, brand, system, mode, model, base address and
    // block access, then format and synchro. To insert a new attribute into that order, pair it
    // with its neighbour on each side.
    const Case cases[] = {{{badBrand}, DATA_UNKNOWN_PLC_MANUFACTURER, "siemenz"},
                          {{badSystem}, DATA_UNKNOWN_PLC_SYSTEM, "unity-pro"},
                          {{badMode}, DATA_UNKNOWN_PROTOCOL_MODE, "block-mode"},
                          {{badModel}, DATA_UNKNOWN_PLC_MODEL, "s7-300"},
                          {{badAccess}, DATA_UNKNOWN_ACCESS_TYPE, "readonly"},
                          {{badFormat}, DATA_UNKNOWN_FORMAT_TYPE, "float"},
                          {{badSynchro}, DATA_UNKNOWN_SYNCHRO_TYPE, "none!"},
                          {{badBase}, UNEXPECTED_ERROR, "'x0' to numeric type"},
                          {{badDevice}, UNEXPECTED_ERROR, "'one' to numeric type"},
                          {{badChecksum, badBrand}, UNEXPECTED_ERROR, "'abc' to numeric type"},
                          {{badBrand, badSystem}, DATA_UNKNOWN_PLC_MANUFACTURER, "siemenz"},
                          {{badSystem, badMode}, DATA_UNKNOWN_PLC_SYSTEM, "unity-pro"},
                          {{badMode, badModel}, DATA_UNKNOWN_PROTOCOL_MODE, "block-mode"},
                          {{badModel, badBase}, DATA_UNKNOWN_PLC_MODEL, "s7-300"},
                          {{badBase, badAccess}, UNEXPECTED_ERROR, "'x0' to numeric type"},
                          {{badDevice, badFormat}, UNEXPECTED_ERROR, "'one' to numeric type"},
                          {{badAccess, badFormat}, DATA_UNKNOWN_ACCESS_TYPE, "readonly"},
                          {{badFormat, badSynchro}, DATA_UNKNOWN_FORMAT_TYPE, "float"},
                          {{badSynchro, badLaterSynchro}, DATA_UNKNOWN_SYNCHRO_TYPE, "none!"},
                          // The devices are built before the blocks: a register error in a later
                          // block comes before the bad block size of an earlier one.
                          {{badBlockSize, badLaterSynchro}, DATA_UNKNOWN_SYNCHRO_TYPE, "owner"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits.front().second);
        std::string message;
        EXPECT_EQ(refusal(c.edits, &message), c.code);
        // Searched for anywhere in the message, because the element and its line follow the
        // detail.
        EXPECT_NE(message.find(c.messageTail), std::string::npos) << message;
        // The element that holds the value is named after the detail.
        EXPECT_NE(message.find("element "), std::string::npos) << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    }
}

TEST_F(ControllerTest, MissingAttributesAndNamesInOtherCaseAreNotFound) {
    // Attribute names are matched exactly, unlike the keyword values, so "Vexlor-Version" counts
    // as a missing "vexlor-version". The second half of each pair is the name the message has to
    // report, which is the expected one and not the one found in the file. The "domain" case
    // removes the attribute altogether.
    const std::pair<EditedFile::Edit, const char*> cases[] = {
        {{"vexlor-version=", "Vexlor-Version="}, "vexlor-version"},
        {{"user-login=", "login="}, "user-login"},
        {{" date=", " Date="}, "date"},
        {{"domain=\"TEST\" ", ""}, "domain"},
        {{"plc-brand=", "PLC-Brand="}, "plc-brand"},
        {{"used-mem=", "usedmem="}, "used-mem"},
        {{"<VEXLOR-Class name=\"TestClass\">", "<VEXLOR-Class Name=\"TestClass\">"}, "name"},
        {{"label=\"dev2\"", "Label=\"dev2\""}, "label"},
        {{"name=\"Acq\" mode=", "name=\"Acq\" Mode="}, "mode"},
        {{"format=\"uint16\"", "Format=\"uint16\""}, "format"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.second);
        std::string message;
        // The code is the same for each missing attribute, so only the message tells which one was
        // looked for.
        EXPECT_EQ(refusal({c.first}, &message), UNEXPECTED_ERROR);
        // The element that lacks it is named after the described text.
        EXPECT_THAT(message, testing::StartsWith(std::string("The XML Attribute ") + c.second +
                                                 " was not found (element "));
        EXPECT_THAT(message, testing::HasSubstr(" at line "));
    }
}

// Numbers are plain decimal digits, blanks around them allowed, within the attribute's
// range; a sign, a prefix, trailing text or a value out of range is refused with the
// attribute, the element and the file.
TEST_F(ControllerTest, NumbersFollowTheDecimalSyntax) {
    struct Case {
        const char* attribute;  // the attribute text, whose value is replaced
        const char* base;
        std::function<uint64_t(const PLC&)> read;
        // Each text comes with the number it has to give, or with nullopt when it has to be
        // refused.
        std::vector<std::pair<std::string, std::optional<uint64_t>>> values;
    };
    // Each attribute is tried at its upper limit and one above: 4294967295 for the checksum,
    // 9223372036854775807 for the base address and 65535 for the device address. The value
    // 18446744073709551616 is 2 to the power of 64, which would turn into 0 if it wrapped in 64
    // bits. Empty text is refused and does not count as 0.
    const Case cases[] = {
        {"checksum=\"123\"",
         "example.vexlorparam",
         [](const PLC& plc) { return plc.getLocalChecksum(); },
         {{"12abc", std::nullopt},
          {"  42 ", 42},
          {"\t7", 7},
          {"0x1F", std::nullopt},
          {"-1", std::nullopt},
          {"+1", std::nullopt},
          {"4294967295", 4294967295u},
          {"4294967296", std::nullopt},
          {"abc", std::nullopt},
          {"", std::nullopt}}},
        {"address=\"0\" used-mem",
         "example.vexlorparam",
         [](const PLC& plc) { return plc.getBaseAddress(); },
         {{"12abc", std::nullopt},
          {" 40", 40},
          {"9223372036854775807", 9223372036854775807u},
          {"9223372036854775808", std::nullopt},
          {"-1", std::nullopt},
          {"", std::nullopt}}},
        {"label=\"pump7\" address=\"7\"",
         "device-mode.vexlorparam",
         [](const PLC& plc) { return DeviceTestPeer::address(*plc.getDevice("pump7")); },
         {{"12abc", std::nullopt},
          {" 9", 9},
          {"0", 0},
          {"65535", 65535},
          {"65536", std::nullopt},
          {"18446744073709551616", std::nullopt},
          {"-", std::nullopt},
          {"", std::nullopt}}}};
    for (const Case& c : cases) {
        // The value replaced is the one of the last attribute in the text.
        const std::string attribute = c.attribute;
        // Cuts the text just after the last opening quote. From label="pump7" address="7" this
        // leaves label="pump7" address=" as the prefix, so the address is replaced and the label
        // is kept.
        const std::string prefix = attribute.substr(0, attribute.rfind("=\"") + 2);
        // Starts at the closing quote of the old value and keeps what follows it. For address="0"
        // used-mem this is the quote, a blank and used-mem.
        const std::string suffix = attribute.substr(attribute.find('"', prefix.size()));
        // Takes the last word of the prefix. Without a blank in it, rfind returns npos, and adding
        // 1 wraps to 0, so the whole prefix is the name, as for the checksum.
        const std::string name = prefix.substr(prefix.rfind(' ') + 1);
        const std::string attributeName = name.substr(0, name.size() - 2);  // without ="
        for (const auto& value : c.values) {
            SCOPED_TRACE(name + " " + value.first);
            // The new value goes between prefix and suffix unchanged, so its blanks and tabs reach
            // the parser.
            const EditedFile::Edit edit{c.attribute, prefix + value.first + suffix};
            if (value.second) {
                // Reading the number back from the controller shows that the value was converted
                // correctly and not just accepted.
                EXPECT_EQ(c.read(*edited({edit}, c.base)), *value.second);
                continue;
            }
            std::string message;
            EXPECT_EQ(refusal({edit}, &message, c.base), UNEXPECTED_ERROR);
            // The message quotes the refused text as written; for "-1" in the checksum it starts
            // with: Failed to convert the string: '-1' to numeric type (attribute checksum of
            // element.
            EXPECT_THAT(message, testing::StartsWith("Failed to convert the string: '" +
                                                     value.first + "' to numeric type (attribute " +
                                                     attributeName + " of element "));
            EXPECT_THAT(message, testing::HasSubstr(".vexlorparam: plain decimal digits from "));
        }
    }
}

// Ranges that keep a value from wrapping or reaching memory other than its own: an S7
// data block is 1 to 65,535, Modbus byte addresses and device indexes stay inside the
// 16-bit space, an S7 string-len fits its length byte.
TEST_F(ControllerTest, NumbersOutsideTheirAttributesRangeAreRefused) {
    struct Case {
        const char* base;
        EditedFile::Edit edit;
        bool accepted;
    };
    // The mem-size in front makes this the address of the block and not of a register. The text
    // stops inside the attribute, so each case adds the value and the closing quote. The Modbus
    // file has a block of the same mem-size and uses it too.
    const std::string acqS7 = R"(mem-size="36" address=")";
    const std::string label = R"(string-len="28")";
    // The limits differ by protocol: address 0 is refused for an S7 block but accepted for a
    // Modbus one. For string-len, 1 is accepted while 0 and 255 are refused. 4294967296 is 2 to
    // the power of 32 and would become 0 if it were cut to 32 bits.
    const Case cases[] = {
        {"blk_s7_block.vexlorparam", {acqS7 + "10\"", acqS7 + "1\""}, true},
        {"blk_s7_block.vexlorparam", {acqS7 + "10\"", acqS7 + "65535\""}, true},
        {"blk_s7_block.vexlorparam", {acqS7 + "10\"", acqS7 + "0\""}, false},
        {"blk_s7_block.vexlorparam", {acqS7 + "10\"", acqS7 + "65536\""}, false},
        {"blk_s7_block.vexlorparam", {acqS7 + "10\"", acqS7 + "-1\""}, false},
        {"blk_mb_block.vexlorparam", {acqS7 + "1000\"", acqS7 + "0\""}, true},
        {"blk_mb_block.vexlorparam", {acqS7 + "1000\"", acqS7 + "65534\""}, true},
        {"blk_mb_block.vexlorparam", {acqS7 + "1000\"", acqS7 + "65536\""}, false},
        {"blk_mb_block.vexlorparam",
         {R"(label="second" address="0")", R"(label="second" address="65536")"},
         false},
        {"example.vexlorparam", {label, R"(string-len="1")"}, true},
        {"example.vexlorparam", {label, R"(string-len="0")"}, false},
        {"example.vexlorparam", {label, R"(string-len="255")"}, false},
        {"example.vexlorparam", {label, R"(string-len="4294967296")"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + ": " + c.edit.second);
        if (c.accepted) {
            // An accepted value shows in the load itself: an exception out of edited() would fail
            // the test.
            EXPECT_NE(edited({c.edit}, c.base), nullptr);
            continue;
        }
        std::string message;
        EXPECT_EQ(refusal({c.edit}, &message, c.base), UNEXPECTED_ERROR);
        EXPECT_THAT(message, testing::HasSubstr("to numeric type (attribute "));
        EXPECT_THAT(message, testing::HasSubstr(".vexlorparam: plain decimal digits from "));
    }
}

TEST_F(ControllerTest, ElementStructureOfTheFile) {
    // The first Deployment counts.
    EXPECT_EQ(controller(dataFile("two-deployments.vexlorparam"))->getLocalChecksum(), 11u);

    struct Case {
        const char* file;
        ErrorCode code;
        const char* messagePart;
    };
    // The first two messages show the path of the element that was looked for. The class name
    // stands in single quotes in that path, so an apostrophe within the name would end it early.
    // Such a name is refused with a code of its own.
    const Case cases[] = {{"class-without-instance.vexlorparam", UNEXPECTED_ERROR,
                           "VEXLOR-Class[@name='TestClass']/Instance"},
                          {"class-without-block.vexlorparam", UNEXPECTED_ERROR,
                           "VEXLOR-Class[@name='TestClass']/Block"},
                          {"string-without-length.vexlorparam", UNEXPECTED_ERROR,
                           "The XML Attribute string-len was not found"},
                          {"not-well-formed.vexlorparam", UNEXPECTED_ERROR, "could not be parsed"},
                          {"no-such-file.vexlorparam", UNEXPECTED_ERROR, "was not found"},
                          {"not-a-class.vexlorparam", UNEXPECTED_ERROR, "VEXLOR-Klass"},
                          {"quoted-class-name.vexlorparam", XML_DATA_TYPE_MISMATCH, "Test'Class"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string message;
        EXPECT_EQ(raisedCode([&] { controller(dataFile(c.file)); }, &message), c.code);
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    }
}

TEST_F(ControllerTest, NiControllersAreRefused) {
    // The first register refuses the manufacturer, named as written.
    std::string message;
    // "Ni" passes as a brand keyword, and the refusal comes when a register is built. The code
    // equals that of an unknown brand, but the message ends in the brand as written, without the
    // element and line that follow an unknown keyword.
    EXPECT_EQ(refusal({{"plc-brand=\"siemens\"", "plc-brand=\"Ni\""}}, &message),
              DATA_UNKNOWN_PLC_MANUFACTURER);
    EXPECT_TRUE(endsWith(message, ": Ni")) << message;

    // Without any register, the first block does.
    EXPECT_EQ(
        raisedCode([&] { controller(dataFile("ni-without-registers.vexlorparam")); }, &message),
        UNEXPECTED_ERROR);
    // The whole message is compared, line number included, so moving the Block element within the
    // data file means changing the 10 here.
    EXPECT_EQ(message, "Support for NI-Devices is disabled (element Block at line 10 of " +
                           dataFile("ni-without-registers.vexlorparam") + ")");
}

// A register whose area ends beyond its block's mem-size would be read and written
// outside the device's copy of the block.
TEST_F(ControllerTest, RegisterAreaOutsideItsBlockIsRefused) {
    std::string message;
    EXPECT_EQ(
        raisedCode([&] { controller(dataFile("register-beyond-block.vexlorparam")); }, &message),
        PARAM_EXCEEDED_BLOCK_SIZE);
    // The message has to lead to the place in the file: register, block, device and file name, and
    // the block's size of 36.
    for (const char* part : {"history", "Acq", "dev1", "register-beyond-block.vexlorparam", "36"})
        EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;

    // "label" lies at 4 with mem-size 30 in a block of 36 bytes.
    const std::pair<const char*, bool> cases[] = {
        {"mem-size=\"30\" address=\"6\"", true},
        {"mem-size=\"30\" address=\"7\"", false},
        {"mem-size=\"32\" address=\"4\"", true},
        {"mem-size=\"33\" address=\"4\"", false},
        {"mem-size=\"30\" address=\"65535\"", false},
        {"mem-size=\"65535\" address=\"4\"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // An area is accepted when address plus mem-size is at most 36. Address 6 with 30 bytes
        // ends at 36 and passes, while address 7 ends at 37 and is refused. An address of 65535 is
        // still a valid number for the attribute, so it fails in this check and not in the
        // conversion.
        const EditedFile::Edit edit{"mem-size=\"30\" address=\"4\"", c.first};
        if (c.second)
            EXPECT_NO_THROW(edited({edit}));
        else
            EXPECT_EQ(refusal({edit}), PARAM_EXCEEDED_BLOCK_SIZE);
    }
    // Beyond what one transfer moves, the numbers themselves are refused, with the line.
    for (const char* beyond : {"mem-size=\"30\" address=\"18446744073709551615\"",
                               "mem-size=\"18446744073709551615\" address=\"4\""}) {
        std::string refused;
        // Both values are 2 to the power of 64 less 1. Adding the 30 bytes would wrap to 29 in 64
        // bits, and adding the address 4 would wrap to 3; both seem to lie within the 36 bytes.
        // The range of the attribute stops them before such a sum can matter, hence the conversion
        // error and not PARAM_EXCEEDED_BLOCK_SIZE.
        EXPECT_EQ(raisedCode([&] { edited({{"mem-size=\"30\" address=\"4\"", beyond}}); },
                             &refused),
                  UNEXPECTED_ERROR);
        EXPECT_NE(refused.find("of element Register at line "), std::string::npos) << refused;
        EXPECT_NE(refused.find("from 0 to 65535"), std::string::npos) << refused;
    }
}

}  // namespace
