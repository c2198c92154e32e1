// vexlor check: every finding of a parameter file with its line and element path,
// errors and warnings, as text and as JSON, from a file or from standard input.
#include <unistd.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <cstdio>
#include <fstream>

#include "ChildProcess.h"
#include "CliRun.h"

namespace cli_test {
namespace {

// Runs the check command as a separate process and compares its exit status, standard output and
// standard error with what each parameter file should give. Status 0 goes with a sound file, even
// one with warnings, and status 1 with an error. The cases go from exact text for prepared files,
// through refusals of the library and JSON, to standard input and the schema. The paths are
// relative, so the tests have to run in the directory that holds tests/, and the paths come back
// in the findings as given.
const std::string cliFile = "tests/cli/data/cli_s7.vexlorparam";

using CliCheckTest = CliTest;

TEST_F(CliCheckTest, ASoundFileGivesOneLineOfSummary) {
    const CliResult r = runVexlor({"check", cliFile});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so a stray finding or a second line fails the test as much as
    // a wrong count does.
    EXPECT_EQ(r.out,
              "tests/cli/data/cli_s7.vexlorparam: sound: 2 classes, 3 devices, 4 blocks, 15 "
              "registers; S7, engine vexlor, block_mode\n");
    EXPECT_EQ(r.err, "");
}

// Every finding of a file, in the order of its lines; errors end with status 1 and a
// failure line on standard error, warnings alone with the summary and status 0.
TEST_F(CliCheckTest, EveryFindingWithItsLineAndPath) {
    // What one run must give: the exit status, the lines of standard output in order, and the
    // complete standard error, which is empty when the status is 0.
    struct Case {
        std::string file;
        int status;
        std::vector<std::string> out;
        std::string err;
    };
    const std::string errors = "tests/cli/data/check_errors.vexlorparam";
    const std::string warnings = "tests/cli/data/check_warnings.vexlorparam";
    const std::string modbus = "tests/cli/data/check_modbus.vexlorparam";
    const std::string broken = "tests/data/not-well-formed.vexlorparam";
    const std::string header = "tests/cli/data/check_header.vexlorparam";
    const std::string noRoom = "tests/cli/data/header_no_room.vexlorparam";
    // The counts at the end must agree with the findings listed: seven lines for check_errors and
    // "7 errors", four for check_warnings and "4 warnings". The line numbers are those of the data
    // files, so adding a line there shifts the expectations here. In the overlap case, speed at
    // 2..5 and hours at 5..8 share byte 5, which is enough for a warning. Only a sound file ends
    // with a summary on standard output. One with errors has its totals on standard error.
    const Case cases[] = {
        {errors,
         1,
         {errors + ":7: error: Mapping-Info, Deployment: attribute checksum '-1' is not plain "
                   "decimal digits from 0 to 4294967295",
          errors + ":11: error: class Pump, block Status: unknown mode 'readwrite'; accepted: "
                   "read-only, write-only, read-write",
          errors + ":11: error: class Pump, block Status: missing attribute mem-size of Block",
          errors + ":11: error: class Pump, block Status: attribute address '65536' is not plain "
                   "decimal digits from 1 to 65535",
          errors + ":12: error: class Pump, block Status, register speed: attribute address "
                   "'0x10' is not plain decimal digits from 0 to 65535",
          errors + ":13: error: class Pump, block Status, register label: attribute string-len "
                   "'300' is not plain decimal digits from 1 to 254",
          errors + ":14: error: class Pump, block Status: the element Note is not a Register"},
         "vexlor: " + errors + ": 7 errors, 0 warnings\n"},
        {warnings,
         0,
         {warnings + ":8: warning: Mapping-Info, Deployment: checksum 7 is not 740603182, the "
                     "CRC-32 of the VEXLOR-Mapping element as written (the rule of vexlor new): "
                     "the mapping may have changed since it was computed",
          warnings + ":14: warning: class Pump, block Status, register hours: bytes 5..8 overlap "
                     "register speed at 2..5",
          warnings + ":15: warning: class Pump, block Status, register speed: a second register "
                     "of this name in the block (line 13)",
          warnings + ":20: warning: class Pump: a second class of this name (line 11)",
          warnings + ": sound: 2 classes, 2 devices, 2 blocks, 5 registers; S7, engine vexlor, "
                     "block_mode; 4 warnings"},
         ""},
        {modbus,
         0,
         {modbus + ":12: warning: class Valve, block Odd: the odd byte address 1001: Modbus "
                   "transfers begin at an even byte address",
          modbus + ":16: warning: class Valve, block Packed, register state: also a register of "
                   "block Odd: a device's getRegister finds only the first",
          modbus + ":19: warning: class Valve, device v1: its copy of block Packed begins at the "
                   "odd byte address 2003, which Modbus cannot transfer",
          modbus + ": sound: 1 classes, 2 devices, 2 blocks, 2 registers; Modbus/TCP, "
                   "block_mode; 3 warnings"},
         ""},
        {header,
         0,
         {header + ":13: warning: class Header, device VexlorHeader, block hdrBlk, register "
                   "_checksum: is uInt16 [1][1], not a scalar uint32: a connect with the checksum "
                   "comparison is refused",
          header + ":13: warning: class Header, device VexlorHeader, block hdrBlk, register "
                   "_checksum: lies in a write-only block, which cannot be received: a connect "
                   "with the checksum comparison is refused",
          header + ": sound: 2 classes, 2 devices, 2 blocks, 2 registers; S7, engine vexlor, "
                   "block_mode; 2 warnings"},
         ""},
        {noRoom,
         1,
         {noRoom + ":15: error: 30 PARAM_FAULT: The specified block-size exceeds the one "
                   "allocated: 2 (block hdrBlk of mem-size 2, controller localhost: device "
                   "VexlorHeader has no room for its copy at address 1: the buffer holds 1 "
                   "copies, one per device of its class and of the classes before it; give the "
                   "device a lower address or put its class later in the file; element Instance "
                   "at line 15 of " +
                   noRoom + ")"},
         "vexlor: " + noRoom + ": 1 error, 0 warnings\n"},
        {broken,
         1,
         {broken + ":4:1: error: XML: Premature end of data in tag Mapping-Info line 3"},
         "vexlor: " + broken + ": 1 error, 0 warnings\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = runVexlor({"check", c.file});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Comparing whole vectors catches a missing, an extra or a misplaced finding. The raw
        // output is printed on a mismatch, since it shows the text before it was split.
        EXPECT_EQ(linesOf(r.out), c.out) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

// What only the library finds is a finding too, with its code and the line it names.
TEST_F(CliCheckTest, TheLibrarysRefusalIsAFinding) {
    // For these two files only a part of the output is compared, so other findings beside it would
    // not fail the test.
    const std::string file = "tests/data/quoted-class-name.vexlorparam";
    const CliResult quoted = runVexlor({"check", file});
    EXPECT_EQ(quoted.status, 1);
    EXPECT_TRUE(contains(quoted.out,
                         "error: class Test'Class: a class name must not hold a single "
                         "quote"))
        << quoted.out;

    const CliResult layout = runVexlor({"check", "tests/cli/data/bad_size.vexlorparam"});
    EXPECT_EQ(layout.status, 1);
    EXPECT_TRUE(contains(layout.out,
                         "tests/cli/data/bad_size.vexlorparam:12: error: 8 "
                         "XML_PARSING_FAULT: XML data type mismatch within the "
                         "parameters file. Register 'level': size 4 does not match"))
        << layout.out;

    // A file that does not exist is no finding about its content: the failure carries the
    // library's code 46 instead of a path with a line number.
    expectFailure(runVexlor({"check", "tests/data/no-such-file.vexlorparam"}), 1,
                  "vexlor: 46 CLIENT_SYSTEM_FAULT: The Parameter File "
                  "tests/data/no-such-file.vexlorparam was not found");
}

TEST_F(CliCheckTest, JsonForTools) {
    // The counts of classes, devices, blocks and registers appear for a sound file. The unsound
    // one below has only errors, warnings and the findings.
    const CliResult sound = runVexlor({"check", cliFile, "--json"});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out,
              "{\"file\":\"tests/cli/data/cli_s7.vexlorparam\",\"sound\":true,\"classes\":2,"
              "\"devices\":3,\"blocks\":4,\"registers\":15,\"errors\":0,\"warnings\":0,"
              "\"findings\":[]}\n");

    const CliResult bad = runVexlor({"check", "tests/cli/data/bad_format.vexlorparam", "--json"});
    EXPECT_EQ(bad.status, 1);
    // With --json the failure line on standard error is left out. The status of 1 and
    // "sound":false tell a tool the same.
    EXPECT_EQ(bad.err, "");
    EXPECT_EQ(bad.out,
              "{\"file\":\"tests/cli/data/bad_format.vexlorparam\",\"sound\":false,\"errors\":1,"
              "\"warnings\":0,\"findings\":[{\"severity\":\"error\",\"line\":12,\"column\":0,"
              "\"path\":\"class TestClass, block Acq, register flag\",\"message\":\"unknown "
              "format 'bool'; accepted: int8, uint8, int16, uint16, int32, uint32, int64, uint64, "
              "float32, float64, date, string (also byte, char, int, word, dint, dword, real, "
              "dt)\"}]}\n");
}

// "-" reads standard input: what a generator pipes in is checked as a file would be.
TEST_F(CliCheckTest, StandardInputIsCheckedAsAFile) {
    // The shell is needed only for the redirection. After -c and its script, the next argument
    // becomes $0, here the vexlor command, and the one after it $1, the file. The quotes keep a
    // path with blanks in one piece, and exec puts vexlor in the place of the shell, so the status
    // waited for is its own.
    const auto viaInput = [](const std::string& file) {
        plcsim_test::ChildProcess child(
            {"/bin/sh", "-c", "exec \"$0\" check - < \"$1\"", vexlorCommand(), file});
        const int status = child.wait(std::chrono::milliseconds(30000));
        return CliResult{status, child.output(), child.errors()};
    };
    // The same summary as for the named file, with "-" where the path would stand.
    const CliResult sound = viaInput(cliFile);
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_EQ(sound.out,
              "-: sound: 2 classes, 3 devices, 4 blocks, 15 registers; S7, engine vexlor, block_mode\n");

    const CliResult warned = viaInput("tests/cli/data/check_warnings.vexlorparam");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_TRUE(contains(warned.out,
                         "-:15: warning: class Pump, block Status, register speed: a second "
                         "register of this name"))
        << warned.out;

    const CliResult refused = viaInput("tests/data/register-beyond-block.vexlorparam");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vexlor: -: 1 error, 0 warnings\n");
}

// The schema is found in the source tree by a build, or given; a schema that cannot be
// read is an error, not a silent pass. The file of the case is one that only the
// schema refuses: an element the library ignores.
TEST_F(CliCheckTest, TheSchemaIsUsedAndCanBeGiven) {
    // The text must match the line in cli_s7 exactly, with indentation and line end, because the
    // search result plus its length is the place of insertion.
    const std::string classLine = "    <VEXLOR-Class name=\"TestClass\">\n";
    std::string text = *Vexlor::XMLParser::readFile(cliFile);
    text.insert(text.find(classLine) + classLine.size(), "      <Comment/>\n");
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
    // X's.
    char path[] = "/tmp/vexlor-schema-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp has created the file already, and only its name is needed from here on, so the
    // descriptor is given back at once.
    close(fd);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before vexlor reads it.
    std::ofstream(path, std::ios::trunc) << text;

    const CliResult found = runVexlor({"check", path});
    // Uses the unchanged sound file, so its status of 1 can come only from the schema that cannot
    // be read.
    const CliResult missing = runVexlor({"check", cliFile, "--schema", "no-such.xsd"});
    std::remove(path);
    EXPECT_EQ(found.status, 1);
    EXPECT_TRUE(contains(found.out, std::string(path) + ":12: error: schema: Element 'Comment': "
                                                        "This element is not expected."))
        << found.out;
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.out, "error: schema: the XML Schema no-such.xsd cannot be read"))
        << missing.out;
}

}  // namespace
}  // namespace cli_test
