// vexlor new: parameter files from compact layouts, their placement per family, the
// faults of a layout, and generated files served by the simulator read back.
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "CliRun.h"
#include "PlcSimulator.h"
#include "ScratchDir.h"

namespace cli_test {
namespace {

// Each name is the base name of a pair of files, a .layout and the .vexlorparam it must give. A
// family added here needs both, and a place on the format's page.
const char* const families[] = {"s7-pumps", "unity-valves", "digi-meters", "twincat-axes"};

std::string exampleOf(const std::string& family, const char* extension) {
    return "docs/examples/" + family + extension;
}

// An attribute of the register element named `reg` in a parameter file's text.
std::string registerAttribute(const std::string& file, const std::string& reg,
                              const std::string& attribute) {
    // The closing quote in the searched text keeps a register b from matching one called ba. The
    // search relies on name being the element's first attribute, and it takes the first register
    // of that name in the file.
    const size_t at = file.find("<Register name=\"" + reg + "\"");
    if (at == std::string::npos) return "";
    const size_t end = file.find("/>", at);
    // The leading blank keeps size from matching inside mem-size. A hit behind the end of the
    // element belongs to a later register and counts as absent.
    const size_t value = file.find(" " + attribute + "=\"", at);
    if (value == std::string::npos || value > end) return "";
    // The 3 stands for the blank, the equals sign and the opening quote around the attribute's
    // name: for size, 4 + 3 = 7 characters lead to the value.
    const size_t start = value + attribute.size() + 3;
    return file.substr(start, file.find('"', start) - start);
}

// Takes the first checksum attribute in the text and gives an empty string if there is none.
// Callers that compare two results must rule out the empty one first, or two missing checksums
// would count as equal.
std::string checksumOf(const std::string& file) {
    const std::string key = "checksum=\"";
    const size_t at = file.find(key);
    return at == std::string::npos
               ? ""
               : file.substr(at + key.size(), file.find('"', at + key.size()) - at - key.size());
}

// The identity must end with a line break, as the date follows it directly. The date is fixed, so
// two layouts made here differ only in what the caller passes. The registers must belong to class
// Unit, the only one given devices.
std::string layoutOf(const std::string& identity, const std::string& registers) {
    return identity + "date: 2024-01-01 00:00:00\ndevices: Unit u1 u2\n" + registers;
}

const std::string s7 = "brand: siemens\nsystem: step-7\nmodel: simatic_s7-300\nmode: block_mode\n";

using CliNewTest = CliTest;

// The worked examples of the documentation are what the layouts give, and sound.
TEST_F(CliNewTest, ExampleLayoutsGiveTheCommittedSoundFiles) {
    // The output of new is compared with the committed file byte for byte, and check then runs on
    // the committed file. A deliberate change to what new writes therefore means renewing the
    // .vexlorparam examples, and the format's page with them.
    for (const std::string family : families) {
        SCOPED_TRACE(family);
        const CliResult r = runVexlor({"new", exampleOf(family, ".layout")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ScratchDir::read(exampleOf(family, ".vexlorparam")));
        const CliResult check = runVexlor({"check", exampleOf(family, ".vexlorparam")});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_TRUE(contains(check.out, ": sound: 2 classes")) << check.out;
    }
}

// The format's page shows each example as the files hold it.
TEST_F(CliNewTest, TheFormatPageShowsTheExamplesAsCommitted) {
    const std::string page = ScratchDir::read("docs/parameter-file.md");
    ASSERT_FALSE(page.empty());
    for (const std::string family : families) {
        // The first pair spells out its type because none can be deduced from a bare braced pair;
        // the second is converted to it.
        for (const auto& [title, extension] :
             {std::pair<std::string, const char*>{"Layout", ".layout"}, {"File", ".vexlorparam"}}) {
            const std::string path = exampleOf(family, extension);
            SCOPED_TRACE(path);
            // The title, the path in backquotes, the colon and one blank line before the fence are
            // all part of the searched text, so rewording such a heading on the page fails the
            // test.
            const size_t heading = page.find(title + " `" + path + "`:\n\n```");
            ASSERT_NE(heading, std::string::npos);
            // Skips the rest of the opening fence's line, so a language word after the backquotes
            // does not count as content.
            const size_t start = page.find('\n', page.find("```", heading)) + 1;
            // The text taken runs up to the closing fence and includes the line break before it,
            // so the example file must end with a line break as well. An example holding a line
            // that ends in three backquotes would be cut short here.
            const size_t end = page.find("```\n", start);
            EXPECT_EQ(page.substr(start, end - start), ScratchDir::read(path));
        }
    }
}

TEST_F(CliNewTest, ReadsTheLayoutFromStandardInput) {
    const std::string layout = exampleOf("digi-meters", ".layout");
    // The command and the path reach the shell as $0 and $1, not pasted into the script, so blanks
    // or quotes in them need no escaping. The redirection leaves the tool only the dash to read
    // from, without the file's name, and exec puts the tool in the shell's place, so the status
    // waited for is its own.
    plcsim_test::ChildProcess child(
        {"/bin/sh", "-c", "exec \"$0\" new - < \"$1\"", vexlorCommand(), layout});
    EXPECT_EQ(child.wait(std::chrono::milliseconds(30000)), 0) << child.errors();
    EXPECT_EQ(child.output(), ScratchDir::read(exampleOf("digi-meters", ".vexlorparam")));
}

// What a person types goes straight into check: `vexlor new LAYOUT | vexlor check -`.
TEST_F(CliNewTest, NewPipedIntoCheckIsSound) {
    for (const std::string family : families) {
        SCOPED_TRACE(family);
        // A pipeline's status is that of its last command, here check. A failure of new shows only
        // through check refusing what arrives, which is why the text of the verdict is examined
        // too.
        plcsim_test::ChildProcess child({"/bin/sh", "-c", "\"$0\" new \"$1\" | \"$0\" check -",
                                         vexlorCommand(), exampleOf(family, ".layout")});
        EXPECT_EQ(child.wait(std::chrono::milliseconds(30000)), 0) << child.errors();
        EXPECT_TRUE(contains(child.output(), ": sound: 2 classes")) << child.output();
    }
}

// Every layout starts with a, a single uint8 at address 0, so the next free byte is 1. The address
// of b then shows the alignment directly: 1 means packed, 2 a word, 4 or 8 a larger boundary.
TEST_F(CliNewTest, PlacesEveryRegisterWithItsFamilysAlignment) {
    const std::string unity = "brand: schneider\nsystem: unity pro\nmode: block_mode\n";
    const std::string digi =
        "brand: rabbit\nsystem: standard-c\nmodel: rcm_2000\nmode: block_mode\n";
    const std::string twincat =
        "brand: beckhoff\nsystem: twincat\nmodel: bc9020\nmode: block_mode\n";
    struct Case {
        const char* name;
        std::string identity;
        std::string registers;  // the second register, `b`, is examined
        // The three expected values are compared as the text of the attributes, so they must be
        // written as the file writes them.
        const char* address;
        const char* size;
        const char* memSize;
    };
    // In the S7 rows, three uint8 take 3 bytes and are rounded up to 4. A string of 9 takes 9 + 2
    // = 11, rounded to 12. The 2x2 strings of 5 take 5 + 2 = 7, rounded to 8 for each element, so
    // 4 * 8 = 32; rounding only the total would give 28. Elsewhere a Unity string of 7 becomes 8,
    // three Digi strings of 5 stay at 15, and a TwinCAT string of 9 takes 10 with its zero. For
    // strings, size stays 1 and the length shows in mem-size alone.
    const Case cases[] = {
        {"S7 words start on even bytes", s7, "Unit,B,read-only,b,uint16,1", "2", "2", "2"},
        {"S7 byte arrays fill whole words", s7, "Unit,B,read-only,b,uint8,3", "2", "1", "4"},
        {"S7 strings carry two length bytes", s7, "Unit,B,read-only,b,string,1,9", "2", "1", "12"},
        {"S7 string arrays keep each element on a word", s7, "Unit,B,read-only,b,string,2x2,5", "2",
         "1", "32"},
        {"S7 dates are 8 bytes", s7, "Unit,B,read-only,b,date,2", "2", "8", "16"},
        {"Premium keeps 32 bits on words", unity + "model: premium\n",
         "Unit,B,read-only,b,float32,1", "2", "4", "4"},
        {"M340 keeps 32 bits on 4 bytes", unity + "model: m340\n", "Unit,B,read-only,b,int32,1",
         "4", "4", "4"},
        {"Unity strings take whole words", unity + "model: quantum\n",
         "Unit,B,read-only,b,string,1,7", "2", "1", "8"},
        {"Digi packs", digi, "Unit,B,read-only,b,uint32,1", "1", "4", "4"},
        {"Digi strings take their length", digi, "Unit,B,read-only,b,string,3,5", "1", "1", "15"},
        {"TwinCAT aligns to the element", twincat, "Unit,B,read-only,b,float64,1", "8", "8", "8"},
        {"TwinCAT dates are 4 bytes", twincat, "Unit,B,read-only,b,date,2", "4", "4", "8"},
        {"TwinCAT strings end with a zero", twincat, "Unit,B,read-only,b,string,1,9", "1", "1",
         "10"},
    };
    const ScratchDir dir;
    for (const Case& c : cases) {
        // One directory serves all cases, each writing the same two file names again, so the trace
        // is what tells which case failed.
        SCOPED_TRACE(c.name);
        const std::string layout = dir.write(
            "l.layout", layoutOf(c.identity, "Unit,B,read-only,a,uint8,1\n" + c.registers + "\n"));
        const CliResult r = runVexlor({"new", layout});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(registerAttribute(r.out, "b", "address"), c.address);
        EXPECT_EQ(registerAttribute(r.out, "b", "size"), c.size);
        EXPECT_EQ(registerAttribute(r.out, "b", "mem-size"), c.memSize);
        const std::string file = dir.write("f.vexlorparam", r.out);
        // A placement can match the table and still break a rule of check, so each generated file
        // has to pass that as well.
        EXPECT_EQ(runVexlor({"check", file}).status, 0);
    }
}

// The checksum follows the mapping only: the same layout gives the same number
// whoever writes it and when, another register another number.
TEST_F(CliNewTest, TheChecksumIsStableForOneMapping) {
    const ScratchDir dir;
    const std::string regs = "Unit,B,read-only,a,uint16,1\n";
    const std::string first = runVexlor({"new", dir.write("a", layoutOf(s7, regs))}).out;
    // Only the owner line differs from the first layout, since layoutOf fixes the date.
    const std::string again =
        runVexlor({"new", dir.write("b", "owner: other\n" + layoutOf(s7, regs))}).out;
    // int16 takes the same room at the same address as uint16, so only the format differs. The
    // checksum must therefore cover the format and not just the placement.
    const std::string other =
        runVexlor({"new", dir.write("c", layoutOf(s7, "Unit,B,read-only,a,int16,1\n"))}).out;
    // Without this, a file lacking the attribute would give two empty strings, and the equality
    // below would hold for nothing.
    ASSERT_FALSE(checksumOf(first).empty()) << first;
    // Shows that the owner really reached the file. If it were dropped, the two files would be
    // identical and their equal checksums would prove nothing.
    EXPECT_NE(first, again);
    EXPECT_EQ(checksumOf(first), checksumOf(again));
    EXPECT_NE(checksumOf(first), checksumOf(other));
}

// Each layout has one fault, and `part` is the piece of the message that names it. Where the
// message starts with a line number, that number counts from the start of the whole layout,
// settings included.
TEST_F(CliNewTest, LayoutFaultsNameTheLineAndTheAcceptedWords) {
    struct Case {
        const char* name;
        std::string layout;
        const char* part;
    };
    const std::string devices = "devices: Unit u1\n";
    // Several rows sit right at a limit: length 255 against 254, dimension 65536 against 65535. In
    // the huge shape both dimensions are allowed and only their product is too large. The data
    // block row needs 9000 * 8 = 72000 bytes. The register given twice stands in another block the
    // second time, so register names are unique per class, not per block. In the owner row the
    // byte e9 would have to open a longer UTF-8 sequence, but a line break follows.
    const Case cases[] = {
        {"unknown format", s7 + devices + "Unit,B,read-only,a,flaot,1\n",
         ":6: format 'flaot' is not one of uint8, int8"},
        {"unknown block mode", s7 + devices + "Unit,B,readonly,a,uint8,1\n",
         ":6: block mode 'readonly' is not one of read-only, write-only, read-write"},
        {"unknown synchro", s7 + devices + "Unit,B,read-only,a,uint8,1,,sometimes\n",
         "synchro 'sometimes' is not one of none, master, slave"},
        {"unknown setting", "colour: blue\n" + s7, ":1: unknown setting 'colour'"},
        {"string without length", s7 + devices + "Unit,B,read-only,a,string,1\n",
         "string register a needs a string-len from 1"},
        {"length of a number", s7 + devices + "Unit,B,read-only,a,uint8,1,4\n",
         "string-len is for string registers only"},
        {"S7 string too long", s7 + devices + "Unit,B,read-only,a,string,1,255\n",
         ":6: string-len 255 is above this family's 254"},
        {"bad shape", s7 + devices + "Unit,B,read-only,a,uint8,0x2\n", "shape '0x2'"},
        {"signed shape", s7 + devices + "Unit,B,read-only,a,uint8,-1\n", "shape '-1'"},
        {"register twice",
         s7 + devices + "Unit,B,read-only,a,uint8,1\nUnit,C,read-only,a,uint8,1\n",
         ":7: register a already in class Unit (line 6)"},
        {"block in two modes",
         s7 + devices + "Unit,B,read-only,a,uint8,1\nUnit,B,write-only,b,uint8,1\n",
         "block B was read-only before"},
        {"block in two classes",
         s7 + devices +
             "devices: Other o1\nUnit,B,read-only,a,uint8,1\nOther,B,read-only,b,uint8,1\n",
         "block B already in class Unit"},
        {"label twice", s7 + "devices: Unit u1 u1\nUnit,B,read-only,a,uint8,1\n",
         "device label u1 given twice"},
        {"header block", s7 + devices + "Unit,VexlorHeaderBlock,read-only,a,uint8,1\n",
         "the block VexlorHeaderBlock is the header's"},
        {"header label", s7 + "devices: Unit VexlorHeader\nUnit,B,read-only,a,uint8,1\n",
         "VexlorHeader is the generated header device's"},
        {"quote in a name", s7 + "devices: Un'it u1\n", "class name 'Un'it' is not a name"},
        {"class without devices", s7 + "Unit,B,read-only,a,uint8,1\n",
         "class Unit has no 'devices' line"},
        {"no model",
         "brand: siemens\nsystem: step-7\nmode: block_mode\n" + devices +
             "Unit,B,read-only,a,uint8,1\n",
         "no 'model' setting"},
        {"model of another brand",
         "brand: siemens\nsystem: step-7\nmodel: m340\nmode: block_mode\n" + devices +
             "Unit,B,read-only,a,uint8,1\n",
         "model 'm340' is not one of siemens's: simatic_et-200s"},
        {"unknown brand",
         "brand: ni\nsystem: labview\nmodel: pxi_rt\nmode: block_mode\n" + devices +
             "Unit,B,read-only,a,uint8,1\n",
         "brand 'ni' is not one of siemens, schneider, rabbit, beckhoff"},
        {"odd Modbus base address",
         "brand: rabbit\nsystem: standard-c\nmodel: rcm_2000\nmode: block_mode\naddress: 3\n",
         "address '3' is not an even decimal number"},
        {"S7 data block too large", s7 + devices + "Unit,B,read-only,a,float64,9000\n",
         "block B needs 72000 bytes, more than the 65535 bytes of an S7 data block"},
        {"Modbus space exhausted",
         "brand: rabbit\nsystem: standard-c\nmodel: rcm_2000\nmode: block_mode\n" + devices +
             "Unit,B,read-only,a,float64,5000\n",
         "more than the 65536 bytes a Modbus controller addresses"},
        {"huge shape", s7 + devices + "Unit,B,read-only,a,float64,65535x65535\n",
         "too many for one area"},
        {"shape beyond a dimension", s7 + devices + "Unit,B,read-only,a,float64,65536\n",
         "N, M from 1 to 65535"},
        {"slave in a read-only block", s7 + devices + "Unit,B,read-only,a,uint8,1,,slave\n",
         ":6: a slave register cannot be in a read-only block"},
        {"master in a write-only block", s7 + devices + "Unit,B,write-only,a,uint8,1,,master\n",
         ":6: a master register cannot be in a write-only block"},
        {"owner not UTF-8", s7 + "owner: caf\xe9\n" + devices + "Unit,B,read-only,a,uint8,1\n",
         ":5: 'owner' is not UTF-8 text"},
    };
    const ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string layout = dir.write("bad.layout", c.layout);
        const CliResult r = runVexlor({"new", layout});
        expectFailure(r, 1, c.part);
        // Holds for every row, also for faults that belong to no single line, such as a missing
        // model: the message still has to name the layout file.
        EXPECT_TRUE(contains(r.err, "vexlor: " + layout + ":")) << r.err;
    }
}

// A layout with several faults hears of them all at once, each with its line; a
// system or model of another brand names the line of that setting.
TEST_F(CliNewTest, EveryFaultOfALayoutIsReportedWithItsLine) {
    const ScratchDir dir;
    const std::string layout = dir.write(
        "faults.layout",
        "brand: siemens\nsystem: unity pro\nmodel: simatic_s7-1500\nmode: block_mode\n"
        "devices: Unit u1\nUnit,B,read-only,a,bool,1\nUnit,B,readonly,b,uint8,1\n"
        "mode: device_mode\n");
    const CliResult r = runVexlor({"new", layout});
    EXPECT_EQ(r.status, 1);
    // Nothing may reach standard output when the layout is refused, since that is where the
    // parameter file goes and a pipe would pass a partial one on.
    EXPECT_EQ(r.out, "");
    // Each message is searched for on its own, so the order in which the faults are printed is not
    // fixed by this test.
    for (const std::string& fault :
         {layout + ":6: format 'bool' is not one of uint8, int8, uint16, int16, uint32, int32, "
                   "float32, uint64, int64, float64, date, string (also byte, char, word, "
                   "int, dword, dint, real, dt)",
          layout + ":7: block mode 'readonly' is not one of",
          layout + ":8: second 'mode' setting (line 4)",
          layout + ":2: system 'unity pro' is not one of siemens's: step-7, tia-portal",
          "vexlor: " + layout + ": 4 faults in the layout"})
        EXPECT_TRUE(contains(r.err, fault)) << fault << " in\n" << r.err;
}

// Each family's example, served by the simulator, takes values through the tool
// and gives them back, the header holding the file's checksum.
TEST_F(CliNewTest, GeneratedFilesServedByTheSimulatorReadBack) {
    struct Case {
        const char* family;
        const char* host;
        const char* block;
        const char* device;
        std::vector<std::pair<std::string, std::string>> values;
    };
    // The values must come back as the same text they were written in. The fractions 1.5 and 2.5
    // are exact in binary, so no rounding shows. The count of 70000 does not fit in 16 bits, so
    // losing its upper half would be noticed, and the negative numbers check that signs survive.
    // No value may contain a blank, because the output is split at blanks below.
    const Case cases[] = {
        {"s7-pumps", "plc-s7-1", "Setting", "pump2", {{"limits", "1,-2,3"}, {"target", "2.5"}}},
        {"unity-valves", "plc-mb-1", "Order", "valve2", {{"command", "7"}}},
        {"digi-meters",
         "plc-mb-2",
         "Acq",
         "meter1",
         {{"flags", "3"}, {"count", "70000"}, {"level", "-1,2"}, {"unit", "kWh"}}},
        {"twincat-axes", "plc-mb-3", "Target", "axis2", {{"speed", "1.5,2.5"}}},
    };
    const ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const std::string file = dir.path() + "/" + c.family + ".vexlorparam";
        ASSERT_EQ(runVexlor({"new", exampleOf(c.family, ".layout"), "--out", file}).status, 0);
        // The simulator is built from the same generated file the tool uses, for one host of it.
        // It must be running before the write and stay up until the read is done, since it holds
        // the values in between.
        VexlorSim::PlcSimulator simulator(file, c.host);
        simulator.start();
        std::vector<std::string> write{"write", file, c.host, c.block, "--device", c.device};
        // Each pair becomes one argument such as limits=1,-2,3, so an array travels as a single
        // word with commas.
        for (const auto& [name, value] : c.values) write.push_back(name + "=" + value);
        const CliResult written = runVexlor(write);
        ASSERT_EQ(written.status, 0) << written.err;
        const CliResult r =
            runVexlor({"read", file, c.host, c.block, "--device", c.device, "--checksum"});
        // A failed read ends the test here, so the search below never reports values as missing
        // when there was no output to search.
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, value] : c.values) {
            // The output may hold other registers and lines too, so each written value is looked
            // for in all of them. A line is split at blanks into device, register, time and value,
            // which needs the time to be one word. Device, register and value must match on the
            // same line; the time is read only to step over it.
            bool found = false;
            for (const std::string& line : linesOf(r.out)) {
                std::istringstream in(line);
                std::string device, reg, time, shown;
                in >> device >> reg >> time >> shown;
                found = found || (device == c.device && reg == name && shown == value);
            }
            EXPECT_TRUE(found) << name << "=" << value << "\n" << r.out;
        }
        // Ends the service before the next case starts a simulator of its own for another file and
        // host.
        simulator.stop();
    }
}

}  // namespace
}  // namespace cli_test
