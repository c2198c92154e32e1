// The command line, and the subcommands that build a parameter file without
// connecting: info and check.
#include <algorithm>

#include "CliRun.h"

namespace cli_test {
namespace {

// Runs the vexlor command as a user would and judges it by its exit status and the text it prints.
// Successful runs are read from standard output, while refused ones go through expectFailure with
// a part of the expected message. Status 2 stands for a command line that cannot run, and status 1
// for a sound command line whose parameter file fails. The fixture names are aliases of CliTest,
// whose SetUp moves to the source root, so the relative paths here and in the expected output
// depend on it.
const std::string cliFile = "tests/cli/data/cli_s7.vexlorparam";
// A file in device mode, the counterpart to the block mode of cliFile; the JSON test needs both,
// since the mode decides how the copies of a block are laid out.
const std::string mbFile = "tests/data/sim_mb_device.vexlorparam";

using CliUsageTest = CliTest;

TEST_F(CliUsageTest, HelpOfTheToolAndOfEachSubcommand) {
    const CliResult overview = runVexlor({"--help"});
    EXPECT_EQ(overview.status, 0);
    for (const char* command :
         {"info", "check", "read", "write", "diag", "sim", "new", "generate"}) {
        SCOPED_TRACE(command);
        // The line break and two blanks in front, and the blank behind, make the command an entry
        // of its own in the list; the bare word could also turn up inside a description.
        EXPECT_TRUE(contains(overview.out, std::string("\n  ") + command + " ")) << overview.out;
        const CliResult help = runVexlor({command, "--help"});
        EXPECT_EQ(help.status, 0);
        // A reverse search from position 0 can match at the very start or not at all, so this is a
        // test for a prefix: the result is 0 or npos.
        EXPECT_EQ(help.out.rfind(std::string("Usage: vexlor ") + command + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    const CliResult version = runVexlor({"--version"});
    EXPECT_EQ(version.status, 0);
    // Just the prefix is compared, so a new version number leaves this test alone.
    EXPECT_EQ(version.out.rfind("vexlor ", 0), 0u);
}

TEST_F(CliUsageTest, CommandLinesThatCannotRunEndWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        const char* part;
    };
    // The message part shows which check refused the line, as the status 2 is common to all cases.
    // A new case should therefore be complete except for the one mistake it is about: with BLOCK
    // left out, "--interval 0" could be refused for the missing argument instead.
    const Case cases[] = {
        {{"bogus"}, "unknown command 'bogus'"},
        {{"info"}, "info: expects FILE (try 'vexlor info --help')"},
        {{"info", cliFile, "extra"}, "unexpected argument extra"},
        {{"info", cliFile, "--bogus"}, "unknown option --bogus"},
        {{"info", cliFile, "--json=yes"}, "option --json takes no value"},
        {{"info", cliFile, "--log", "NOPE"}, "unknown log topic in 'NOPE'"},
        {{"read", cliFile, "127.0.0.11"}, "read: expects FILE HOST BLOCK"},
        {{"read", cliFile, "127.0.0.11", "Acq", "--sync", "sometimes"}, "--sync takes none"},
        {{"read", cliFile, "127.0.0.11", "Acq", "--interval", "0"}, "--interval takes seconds"},
        {{"read", cliFile, "127.0.0.11", "Acq", "--count", "-1"}, "--count takes a number"},
        {{"read", cliFile, "127.0.0.11", "Acq", "--device"}, "option --device needs a value"},
        {{"write", cliFile, "127.0.0.11", "Setting", "mode=1"}, "--device LABEL is required"},
        {{"write", cliFile, "127.0.0.11", "Setting", "--device", "dev1", "mode"},
         "expects NAME=VALUE, not 'mode'"},
        {{"write", cliFile, "127.0.0.11", "Setting", "--device", "dev1", "mode=1", "mode=2"},
         "register mode given twice"},
        {{"sim"}, "sim: expects FILE"},
        {{"new"}, "new: expects LAYOUT"},
        {{"generate", cliFile}, "generate: expects --out DIR"},
    };
    for (const Case& c : cases) {
        // front() needs at least one word in args, so a run of the bare command cannot be a case
        // here.
        SCOPED_TRACE(c.args.front() + " " + c.part);
        expectFailure(runVexlor(c.args), 2, c.part);
    }
}

using CliInfoTest = CliTest;

TEST_F(CliInfoTest, ShowsIdentityClassesBlocksAndRegisters) {
    const CliResult r = runVexlor({"info", cliFile});
    // Stops here on failure, since the search below would only repeat the same error for each
    // line.
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole lines are compared below, so the blanks that align the columns count as well.
    const std::vector<std::string> lines = linesOf(r.out);
    // The figures depend on each other. Params takes 50 per device, so two devices fill a buffer
    // of 100 and dev2 starts at 50; hdrBlk takes 4 for each of three devices, 12 in all, and
    // VexlorHeader as the third starts at 8. The register names holds 2 strings of 4 characters,
    // each with the two length bytes of an S7 string: 2 x 6 = 12. Each line is searched from the
    // top, so their order is not checked.
    for (const char* line : {
             "parameter file  tests/cli/data/cli_s7.vexlorparam",
             "checksum        3891325512",
             "protocol        S7, engine vexlor",
             "mode            block_mode",
             "class TestClass",
             "  block Params: READ-WRITE, size 50, mem-size 50, address 12, buffer 100, "
             "synchro none",
             "    all devices: area 12, offset 0, length 100",
             "    dev2    12    50      50",
             "    names     String  2x1    4           22       1     12        NoSynchro",
             "    grid      Int16   2x2    -           42       2     8         NoSynchro",
             "class HeaderClass",
             // The header class comes second: its buffer holds all three devices.
             "  block hdrBlk: READ-ONLY, size 4, mem-size 4, address 1, buffer 12, "
             "synchro master",
             "    VexlorHeader  1     8       4",
         })
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << r.out;
}

TEST_F(CliInfoTest, JsonGivesTheSameLayoutInBothModes) {
    const CliResult block = runVexlor({"info", cliFile, "--json"});
    ASSERT_EQ(block.status, 0) << block.err;
    // One line break in total means the document is a single line, which lets a caller read it
    // line by line.
    EXPECT_EQ(std::count(block.out.begin(), block.out.end(), '\n'), 1);
    // The parts are compared as text, not as parsed JSON, so the order of the keys and the absence
    // of blanks matter. In block mode both copies of Setting share area 11: dev1 has bytes 0 to 5,
    // dev2 starts at 6, and the buffer is 2 x 6 = 12.
    for (const char* part : {
             "\"generator\":{\"release\":\"1.0.0\",\"owner\":\"operator\",\"date\":\"2016-05-02 "
             "10:20:00\",\"checksum\":3891325512}",
             "\"name\":\"Setting\",\"direction\":\"WRITE-ONLY\",\"size\":6,\"memSize\":6,"
             "\"address\":11,\"bufferSize\":12,\"synchro\":{\"master\":false,\"slave\":false},"
             "\"allDevices\":{\"area\":11,\"offset\":0,\"length\":12},\"devices\":[{\"label\":"
             "\"dev1\",\"area\":11,\"offset\":0,\"length\":6},{\"label\":\"dev2\",\"area\":11,"
             "\"offset\":6,\"length\":6}]",
             "{\"name\":\"label\",\"format\":\"String\",\"dimensions\":[1,1],\"stringLength\":10,"
             "\"address\":4,\"size\":1,\"memSize\":12,\"synchro\":\"NoSynchro\"}",
             "{\"name\":\"matrix\",\"format\":\"uInt8\",\"dimensions\":[2,3],\"stringLength\":null",
         })
        EXPECT_TRUE(contains(block.out, part)) << part << "\n" << block.out;

    // Device mode: each device's copy in its own area, at the block's offset.
    const CliResult device = runVexlor({"info", mbFile, "--json"});
    ASSERT_EQ(device.status, 0) << device.err;
    // The copies lie in areas 100 and 200, so no single range covers them and allDevices is null.
    // For the same reason bufferSize is 4, the size of one copy, and both offsets equal the
    // block's address 8.
    EXPECT_TRUE(contains(device.out,
                         "\"name\":\"Setting\",\"direction\":\"WRITE-ONLY\",\"size\":4,\"memSize\":"
                         "4,\"address\":8,\"bufferSize\":4,\"synchro\":{\"master\":false,\"slave\":"
                         "true},\"allDevices\":null,\"devices\":[{\"label\":\"dev1\",\"area\":100,"
                         "\"offset\":8,\"length\":4},{\"label\":\"dev2\",\"area\":200,\"offset\":8,"
                         "\"length\":4}]"))
        << device.out;
}

using CliInfoTest = CliTest;

TEST_F(CliInfoTest, TheFirstErrorOfTheLibraryWithCodeAndCategory) {
    struct Case {
        const char* file;
        const char* part;
    };
    // Code 46 covers both a malformed and an absent file, so the malformed case also pins the path
    // and the position of the error. The absent file pins just the code and category, which leaves
    // the rest of its message free to change.
    const Case cases[] = {
        {"tests/data/not-well-formed.vexlorparam",
         "vexlor: 46 CLIENT_SYSTEM_FAULT: The Parameter File "
         "tests/data/not-well-formed.vexlorparam could not be parsed: line 4, column 1: "},
        {"tests/data/no-such-file.vexlorparam", "vexlor: 46 CLIENT_SYSTEM_FAULT: "},
        {"tests/cli/data/bad_format.vexlorparam",
         "vexlor: 9 DATA_FAULT: Register Design has a wrong data format: bool"},
        {"tests/data/register-beyond-block.vexlorparam",
         "vexlor: 30 PARAM_FAULT: The specified block-size exceeds the one allocated: 36 "
         "(register history"},
        {"tests/data/class-without-instance.vexlorparam", "did not find a match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Expects 1 rather than 2, because the arguments are well formed and the failure comes
        // from what the file holds or from its absence.
        expectFailure(runVexlor({"info", c.file}), 1, c.part);
    }
}

}  // namespace
}  // namespace cli_test
