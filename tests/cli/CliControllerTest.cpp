// The subcommands that talk to a controller, against the simulator on a test
// address: read, write, diag, and the simulator command itself.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "CliRun.h"
#include "PlcSimulator.h"

namespace cli_test {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Drives the read, write, diag and sim commands as separate processes against simulated
// controllers, and checks what they print as well as what lands in controller memory. The S7 tests
// share a fixture that starts a fresh simulator for each test. They put bytes in with poke before
// a read, or look at them with read after a write, so neither direction relies on the other
// command being right. Modbus tests start a second simulator of their own, and the sim tests run
// the command itself in place of the fixture's. Repeated reads are followed line by line while the
// child runs, which lets a test change memory or stop the controller between samples.
const std::string cliFile = "tests/cli/data/cli_s7.vexlorparam";
const std::string mbFile = "tests/data/sim_mb_device.vexlorparam";
// Commands are given the address, but the messages name the controller plc-s7-1, so the expected
// texts do so too.
const std::string s7Host = "127.0.0.11";  // plc-s7-1
const std::string mbHost = "plc-mb-1";    // 127.0.0.20
// The longest wait for one line or for the exit of a child. It is only a bound for a run that
// hangs, so it can be far above the normal time.
const milliseconds timeout(30000);

// Block areas of cli_s7 (block mode): data block 10 + 48 * device for Acq,
// 11 + 6 * device for Setting, 12 + 50 * device for Params.
constexpr uint64_t acqArea = 10;
// A copy takes 6 bytes, 2 for mode and 4 for target: dev1's begins at byte 0 and dev2's at byte 6.
constexpr uint64_t settingArea = 11;
// A copy takes 50 bytes, so dev2's begins at byte 50.
constexpr uint64_t paramsArea = 12;

// The blank-separated cells of each line of a table.
std::vector<std::vector<std::string>> columnsOf(const std::string& text) {
    // Cells are split at blanks, so an empty value gives a row one cell short and a text with
    // blanks gives extra cells. Code that looks for a register must check the number of cells
    // before it indexes them.
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : linesOf(text)) {
        std::istringstream in(line);
        std::vector<std::string> cells;
        for (std::string cell; in >> cell;) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// 2016-05-02T10:20:30.123456
bool isTimeStamp(const std::string& text) {
    // Each d stands for one digit, the other characters for themselves. Only the shape is tested:
    // a month of 99 would pass. The length is compared first, so the loop can index both texts.
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddddd";
    if (text.size() != pattern.size()) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        // isdigit is undefined for negative values other than EOF, which a plain char beyond ASCII
        // could be.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[k])) != 0;
        if (pattern[k] == 'd' ? !digit : text[k] != pattern[k]) return false;
    }
    return true;
}

// One register's object in a JSON sample of dev1.
std::string entryOf(const std::string& sample, const std::string& reg) {
    // The closing quote after the register name is part of the search, so that name does not find
    // names. The object is taken up to the next closing brace, which holds as long as the entry
    // has no nested object and no brace in its text. A register that is not there gives an empty
    // string, in which no mark is found.
    const size_t at = sample.find("{\"device\":\"dev1\",\"register\":\"" + reg + "\"");
    if (at == std::string::npos) return "";
    return sample.substr(at, sample.find('}', at) - at + 1);
}

// Gives each test a simulator of cli_s7 that is already serving when the test body begins and goes
// away with the fixture. Memory written by one test is therefore not seen by the next.
class CliControllerTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        s7_ = std::make_unique<VexlorSim::PlcSimulator>(cliFile, s7Host);
        s7_->start();
    }

    // What the refused writes must leave alone: every byte of the writable blocks.
    Bytes writableMemory() const {
        // Both devices' copies: 2 * 6 bytes of Setting here and 2 * 50 bytes of Params below. A
        // further device in the data file would need larger lengths.
        Bytes bytes = s7_->read(settingArea, 0, 12);
        const Bytes params = s7_->read(paramsArea, 0, 100);
        bytes.insert(bytes.end(), params.begin(), params.end());
        return bytes;
    }

    // The test's own way into controller memory, past the command under test. Tests use it to set
    // bytes, read them and change the checksum.
    std::unique_ptr<VexlorSim::PlcSimulator> s7_;
};

TEST_F(CliControllerTest, ReadPrintsEveryRegisterOfEveryDeviceThatHoldsTheBlock) {
    // dev2's copy of Acq starts at byte 48 of data block 10, as info shows it.
    s7_->poke(acqArea, 48, {0x41, 0xAC, 0x00, 0x00});                   // temperature 21.5
    // An S7 string begins with two length bytes: room for 10 characters, of which 5 are used.
    s7_->poke(acqArea, 48 + 4, {10, 5, 'h', 'e', 'l', 'l', 'o'});       // label
    // Three 16-bit numbers, high byte first: 0x0001 is 1, 0xFFFE is -2 and 0x012C is 300.
    s7_->poke(acqArea, 48 + 16, {0x00, 0x01, 0xFF, 0xFE, 0x01, 0x2C});  // counts
    // Stored row after row: the first three bytes are row one, which prints as 1,2,3;4,5,6.
    s7_->poke(acqArea, 48 + 22, {1, 2, 3, 4, 5, 6});                    // matrix
    // 0xFB is 251 unsigned. As a signed byte it is 251 - 256 = -5.
    s7_->poke(acqArea, 48 + 36, {0xFB});                                // level
    // The third of eight bytes, high byte first, counts 2^40, so the value is 1099511627776 + 1.
    // Reading only 32 bits would give 1.
    s7_->poke(acqArea, 48 + 38, {0, 0, 1, 0, 0, 0, 0, 1});              // total

    const CliResult r = runVexlor({"read", cliFile, s7Host, "Acq"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::vector<std::string>> rows = columnsOf(r.out);
    ASSERT_EQ(rows.size(), 15u) << r.out;  // a header, 7 registers of each device
    EXPECT_EQ(rows[0], (std::vector<std::string>{"DEVICE", "REGISTER", "TIME", "VALUE"}));
    struct Row {
        const char* device;
        const char* reg;
        const char* value;
    };
    // The zero of dev1 shows that the two copies are kept apart, since only dev2's bytes were set.
    const Row expected[] = {
        {"dev1", "temperature", "0"},       {"dev2", "temperature", "21.5"},
        {"dev2", "label", "hello"},         {"dev2", "counts", "1,-2,300"},
        {"dev2", "matrix", "1,2,3;4,5,6"},  {"dev2", "level", "-5"},
        {"dev2", "total", "1099511627777"},
    };
    for (const Row& e : expected) {
        SCOPED_TRACE(std::string(e.device) + " " + e.reg);
        // The size is tested before the cells are indexed, because a register with an empty text
        // has no fourth cell.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& cells) {
            return cells.size() == 4 && cells[0] == e.device && cells[1] == e.reg;
        });
        ASSERT_NE(row, rows.end()) << r.out;
        EXPECT_TRUE(isTimeStamp((*row)[2])) << (*row)[2];
        EXPECT_EQ((*row)[3], e.value);
    }

    // The same memory as JSON: numbers stay bare, texts are quoted, and the matrix becomes an
    // array of rows instead of using semicolons.
    const CliResult one = runVexlor({"read", cliFile, s7Host, "Acq", "--device", "dev2", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(jsonValue(one.out, "dev2", "label"), "\"hello\"");
    EXPECT_EQ(jsonValue(one.out, "dev2", "counts"), "[1,-2,300]");
    EXPECT_EQ(jsonValue(one.out, "dev2", "matrix"), "[[1,2,3],[4,5,6]]");
    EXPECT_FALSE(contains(one.out, "\"device\":\"dev1\""));
}

TEST_F(CliControllerTest, WriteSetsTheValuesAndKeepsTheOthersOfAReadWriteBlock) {
    // Covers the syntax of values: commas separate elements, a semicolon ends a row, and a number
    // may be hexadecimal. In names the escaped comma belongs to the text, so the two elements are
    // "a,b" and "cd".
    const CliResult w =
        runVexlor({"write", cliFile, s7Host, "Params", "--device", "dev2", "limits=1,-2,0x7fffffff",
                   "name=hello", "names=a\\,b,cd", "due=2016-05-02T10:20:30.6", "grid=1,2;3,-4"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "plc-s7-1: sent block Params of device dev2: limits name names due grid\n");

    // Only name now: the block is received first, so the rest stays as written.
    ASSERT_EQ(
        runVexlor({"write", cliFile, s7Host, "Params", "--device", "dev2", "name=bye"}).status, 0);
    const CliResult r = runVexlor({"read", cliFile, s7Host, "Params", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x7fffffff reads back as 2147483647, the highest Int32. It was set by the first write, so it
    // also shows that the second one kept it.
    EXPECT_EQ(jsonValue(r.out, "dev2", "limits"), "[1,-2,2147483647]");
    EXPECT_EQ(jsonValue(r.out, "dev2", "name"), "\"bye\"");
    EXPECT_EQ(jsonValue(r.out, "dev2", "names"), "[\"a,b\",\"cd\"]");
    // Controller dates go to the second: the library drops the fraction.
    EXPECT_EQ(jsonValue(r.out, "dev2", "due"), "\"2016-05-02T10:20:30\"");
    EXPECT_EQ(jsonValue(r.out, "dev2", "grid"), "[[1,2],[3,-4]]");
    // The other device's copy is untouched.
    EXPECT_EQ(jsonValue(r.out, "dev1", "limits"), "[0,0,0]");
    // The raw bytes are checked as well, because a value of 0 in the output would not reveal a
    // change elsewhere in dev1's copy.
    EXPECT_EQ(s7_->read(paramsArea, 0, 50), Bytes(50, 0));
}

TEST_F(CliControllerTest, WriteOnlyBlockIsSentWhole) {
    ASSERT_EQ(
        runVexlor({"write", cliFile, s7Host, "Setting", "--device", "dev2", "mode=1", "target=2.5"})
            .status,
        0);
    // Starts at byte 6, dev2's copy: mode 1 is 00 01, and 2.5 is 0x40200000 as a 32-bit float,
    // high byte first.
    EXPECT_EQ(s7_->read(settingArea, 6, 6), (Bytes{0x00, 0x01, 0x40, 0x20, 0x00, 0x00}));
    // Naming only some registers of a block that cannot be read back needs consent.
    expectFailure(runVexlor({"write", cliFile, s7Host, "Setting", "--device", "dev2", "mode=7"}), 2,
                  "name target too, or give --fill-zero");
    // The refused write must not have sent mode 7 before it found that target was missing.
    EXPECT_EQ(s7_->read(settingArea, 6, 6), (Bytes{0x00, 0x01, 0x40, 0x20, 0x00, 0x00}));
    ASSERT_EQ(runVexlor({"write", cliFile, s7Host, "Setting", "--device", "dev2", "mode=7",
                         "--fill-zero"})
                  .status,
              0);
    // With --fill-zero the register that was not named is overwritten: target goes from 2.5 to 0
    // and does not keep its old value.
    EXPECT_EQ(s7_->read(settingArea, 6, 6), (Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x00}));
    // The copy of dev1 lies just before these bytes, so a wrong device offset would show here.
    EXPECT_EQ(s7_->read(settingArea, 0, 6), Bytes(6, 0));
}

TEST_F(CliControllerTest, WriteRefusesWhatDoesNotFitBeforeSendingAnything) {
    struct Case {
        std::vector<std::string> args;  // after FILE HOST
        int status;
        // A piece of the expected message, which also labels the case in a failure. It can be
        // short where the rest of the text is covered by another case.
        const char* part;
    };
    // The first case pairs a good name with a bad limits, so a command that sent values one by one
    // would leave a trace. Others sit at or past an edge: 70000 is above 65535, 1e39 is above the
    // largest Float32 of about 3.4e38, and 1989-12-31T23:59:59 is one second before the first date
    // accepted. grid=1,2,3,4 has the right number of values but no semicolon, so it counts as one
    // row.
    const Case cases[] = {
        {{"Params", "--device", "dev2", "name=ok", "limits=1,2,x"},
         1,
         "vexlor: 26 PARAM_FAULT: Use of inappropriate method (format/dimension) to access the "
         "register: limits: 'x' does not read as Int32"},
        {{"Setting", "--device", "dev1", "mode=70000", "target=1"},
         1,
         "26 PARAM_FAULT: Use of inappropriate method (format/dimension) to access the register: "
         "mode: 70000 is out of range for uInt16 (0 to 65535)"},
        {{"Setting", "--device", "dev1", "mode=-1", "target=1"}, 1, "mode: -1 is out of range"},
        {{"Setting", "--device", "dev1", "mode=1", "target=1e39"},
         1,
         "target: 1e39 is out of range for Float32"},
        {{"Params", "--device", "dev2", "limits=1,2"},
         1,
         "19 DATA_FAULT: Array length is not compatible: limits: 2 values given, it holds 3 "
         "(3x1)"},
        {{"Params", "--device", "dev2", "grid=1,2,3,4"}, 1, "grid: 1 rows given, it has 2 (2x2)"},
        {{"Params", "--device", "dev2", "due=2016-02-30"},
         1,
         "due: '2016-02-30' is not an ISO 8601 date (no such day)"},
        {{"Params", "--device", "dev2", "due=2100-06-15"},
         1,
         " s since the epoch is outside the dates a siemens controller holds (local time "
         "1990-01-01 to 2089-12-31, or 0 for no date)"},
        {{"Params", "--device", "dev2", "due=1989-12-31T23:59:59"}, 1, "is outside the dates"},
        {{"Params", "--device", "dev2", "nosuch=1"},
         1,
         "24 PARAM_FAULT: Unknown register-name: nosuch"},
        {{"Params", "--device", "dev2", "mode=1"},
         1,
         "24 PARAM_FAULT: Unknown register-name: mode (device dev2 has it in block Setting, "
         "not in Params)"},
        {{"Acq", "--device", "dev2", "level=1"},
         1,
         "25 PARAM_FAULT: Use of inappropriate method (access-type) to access the block: Acq"},
        {{"Nope", "--device", "dev2", "x=1"}, 1, "22 PARAM_FAULT: Unknown block-name: Nope"},
        {{"Params", "--device", "dev9", "name=x"}, 1, "23 PARAM_FAULT: Unknown device-name: dev9/"},
    };
    // Taken once before all cases and compared once after them. A write that got through in one of
    // them still shows at the end, though not which one it was.
    const Bytes before = writableMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        std::vector<std::string> args{"write", cliFile, s7Host};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectFailure(runVexlor(args), c.status, c.part);
    }
    EXPECT_EQ(writableMemory(), before);
}

// A text longer than string-len is sent cut to it, with a note on standard error.
TEST_F(CliControllerTest, WriteCutsALongerTextWithANote) {
    const CliResult w =
        runVexlor({"write", cliFile, s7Host, "Params", "--device", "dev2", "name=toolongname"});
    ASSERT_EQ(w.status, 0) << w.err;
    // Compared whole, so that exactly one note appears. The cut is not an error: the status stays
    // 0 and the first 8 of the 11 characters are sent.
    EXPECT_EQ(w.err,
              "vexlor write: note: name: a text of 11 characters is cut to its first 8 "
              "(string-len)\n");
    const CliResult r = runVexlor({"read", cliFile, s7Host, "Params", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonValue(r.out, "dev2", "name"), "\"toolongn\"");
}

// string-len 20 in 16 bytes, where 14 characters fit: the file is refused with the
// register's line, by the library and by check.
TEST_F(CliControllerTest, AStringLenBeyondItsMemoryIsRefused) {
    const std::string file = "tests/cli/data/cli_note.vexlorparam";
    const std::string refusal =
        "Register 'note': string-len 20 exceeds the 14 characters that each element's 16 bytes "
        "hold after the two S7 length bytes (element Register at line 13 of " +
        file + ")";
    // The host is one where nothing listens. Getting the refusal of the file and not a refused
    // connection shows that the file is judged first.
    expectFailure(runVexlor({"write", file, "plc-silent", "Notes", "--device", "dev1", "note=A"}), 1,
                  refusal);
    // The check command needs no controller, and it must give the same wording with the line
    // number in front.
    const CliResult checked = runVexlor({"check", file});
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(contains(checked.out, file + ":13: error: 8 XML_PARSING_FAULT")) << checked.out;
    EXPECT_TRUE(contains(checked.out, refusal)) << checked.out;
}

TEST_F(CliControllerTest, ReadRefusesAnUnknownBlockAndABlockItCannotRead) {
    expectFailure(runVexlor({"read", cliFile, s7Host, "Nope"}), 1,
                  "vexlor: 22 PARAM_FAULT: Unknown block-name: Nope");
    // Setting exists but is write-only, so the code is 25 for the wrong access and not 22 for an
    // unknown name.
    expectFailure(runVexlor({"read", cliFile, s7Host, "Setting"}), 1,
                  "vexlor: 25 PARAM_FAULT: Use of inappropriate method (access-type) to access "
                  "the block: Setting");
    // A device of the other class does not hold the block.
    expectFailure(runVexlor({"read", cliFile, s7Host, "Acq", "--device", "VexlorHeader"}), 1,
                  "vexlor: 22 PARAM_FAULT: Unknown block-name: Acq");
    // The message joins device and controller, which tells a device missing on this controller
    // from a misspelt block.
    expectFailure(runVexlor({"read", cliFile, s7Host, "Acq", "--device", "dev3"}), 1,
                  "vexlor: 23 PARAM_FAULT: Unknown device-name: dev3/plc-s7-1");
}

TEST_F(CliControllerTest, ChecksumIsComparedWhenAsked) {
    // Run before the checksum is changed, to show that the comparison passes when the file and the
    // controller agree. Otherwise the failures below would prove little.
    const CliResult same = runVexlor({"read", cliFile, s7Host, "Acq", "--checksum"});
    EXPECT_EQ(same.status, 0) << same.err;
    s7_->setChecksum(999);
    // Without --checksum the mapping is not looked at.
    EXPECT_EQ(runVexlor({"read", cliFile, s7Host, "Acq"}).status, 0);
    // Both numbers are in the message: 3891325512 from the parameter file and 999, the value just
    // set in the simulator.
    expectFailure(runVexlor({"read", cliFile, s7Host, "Acq", "--checksum", "--sync", "master"}), 1,
                  "vexlor: 41 CONFIG_FAULT: The client configuration is not consistent with the "
                  "mapping of the controller: Checksum comparison failed. Checksum in parameter "
                  "file: '3891325512' Checksum in PLC: '999' Disconnecting PLC now.");
    expectFailure(
        runVexlor({"write", cliFile, s7Host, "Params", "--device", "dev1", "name=x", "--checksum"}),
        1, "41 CONFIG_FAULT");
    // dev1's copy of Params is still all zero, so the mismatch stopped the write before any data
    // went out.
    EXPECT_EQ(s7_->read(paramsArea, 0, 50), Bytes(50, 0));
}

TEST_F(CliControllerTest, RepeatedReadMarksWhatChanged) {
    // Started as a child that keeps running, because memory has to change between its two samples.
    // A plain run would return only after both.
    plcsim_test::ChildProcess child({vexlorCommand(), "read", cliFile, s7Host, "Acq", "--device",
                                     "dev1", "--interval", "1", "--count", "2", "--json"});
    const std::string first = child.readLine(timeout);
    ASSERT_TRUE(contains(first, "\"sample\":1,")) << first << child.errors();
    // Only after the first sample has arrived, so that sample surely holds the old value. The
    // interval of one second leaves time for the change before the next.
    s7_->poke(acqArea, 0, {0x41, 0xAC, 0x00, 0x00});
    const std::string second = child.readLine(timeout);
    EXPECT_EQ(child.wait(timeout), 0) << child.errors();
    ASSERT_TRUE(contains(second, "\"sample\":2,")) << second;
    EXPECT_TRUE(contains(second, "\"register\":\"temperature\",\"format\":\"Float32\"")) << second;
    EXPECT_EQ(jsonValue(second, "dev1", "temperature"), "21.5");
    // Looked up in the register's own entry: the sample as a whole holds both true and false
    // marks. The label, which was not touched, must say false.
    EXPECT_TRUE(contains(entryOf(second, "temperature"), "\"changed\":true")) << second;
    EXPECT_TRUE(contains(entryOf(second, "label"), "\"changed\":false")) << second;
    // The first sample has nothing to be compared with, so none of its registers may be marked as
    // changed.
    EXPECT_FALSE(contains(first, "\"changed\":true"));
}

TEST_F(CliControllerTest, ReadWithoutCountRunsUntilInterrupted) {
    plcsim_test::ChildProcess child(
        {vexlorCommand(), "read", cliFile, s7Host, "Acq", "--device", "dev1", "--interval", "0.2"});
    // The first sample is a table: header and seven registers, each marked or not.
    for (int k = 0; k < 8; ++k) ASSERT_NE(child.readLine(timeout), "") << child.errors();
    // Sent only once the eight lines of the first sample are out, so the command is known to be in
    // its loop. An interrupt is the normal end here: status 0 and nothing on standard error.
    child.sendSignal(SIGINT);
    EXPECT_EQ(child.wait(timeout), 0) << child.errors();
    EXPECT_EQ(child.errors(), "");
}

// The controller goes away after two samples and comes back: the failed samples are
// one line each, the schedule goes on, the first sample after them is marked.
TEST_F(CliControllerTest, RepeatedReadSurvivesALostLink) {
    // A controller of its own, because the test stops and restarts it. The fixture's simulator
    // keeps running on another address and takes no part.
    VexlorSim::PlcSimulator modbus(mbFile, mbHost);
    modbus.start();
    // 14 samples at 0.25 s span about three and a half seconds. That leaves room for two good
    // samples, an outage of one second and the recovery after it.
    plcsim_test::ChildProcess child({vexlorCommand(), "read", mbFile, mbHost, "Acq", "--interval",
                                     "0.25", "--count", "14", "--json"});
    for (int k = 0; k < 2; ++k) ASSERT_NE(child.readLine(timeout), "") << child.errors();
    modbus.stop();
    std::this_thread::sleep_for(milliseconds(1000));
    modbus.start();
    std::vector<std::string> samples;
    // An empty line stands for the end of the output, so the loop collects the samples that are
    // left after the first two.
    for (std::string line; !(line = child.readLine(timeout)).empty();) samples.push_back(line);
    // The status is 1 although the link came back, so a script learns that samples were lost.
    EXPECT_EQ(child.wait(timeout), 1);

    const std::vector<std::string> failures = linesOf(child.errors());
    ASSERT_FALSE(failures.empty());
    // Two of the 14 samples were read before the stop. Each of the other 12 must be either a line
    // of output or a line of failure, so none is skipped or reported twice.
    EXPECT_EQ(samples.size() + failures.size(), 12u) << child.errors();
    // Runs along with the failures, which must be consecutive from sample 3. After the loop it is
    // the number of the first good sample: with four failures, 3 to 6, it is 7 and recoveredAfter
    // is 4.
    uint64_t expected = 3;
    for (const std::string& failure : failures) {
        // rfind with position 0 tests whether the line begins with this text.
        EXPECT_EQ(failure.rfind("vexlor: sample " + std::to_string(expected++) + " failed: ", 0),
                  0u)
            << failure;
        // The system's reason, without --log; one receive for every device.
        EXPECT_TRUE(contains(failure, "receiving block Acq from plc-mb-1 failed: ")) << failure;
        EXPECT_FALSE(contains(failure, "--log")) << failure;
    }
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(contains(samples.front(), "\"sample\":" + std::to_string(expected) + ","))
        << samples.front();
    EXPECT_TRUE(contains(samples.front(), "\"recoveredAfter\":" + std::to_string(failures.size())))
        << samples.front();
    // The mark belongs to the first sample after the outage alone. Later ones are ordinary again.
    for (size_t k = 1; k < samples.size(); ++k)
        EXPECT_FALSE(contains(samples[k], "recoveredAfter")) << samples[k];
}

// A port, a time-out, rack and slot and the engine are taken before connecting; the
// values are checked before the library is asked anything.
TEST_F(CliControllerTest, LinkOptions) {
    const CliResult r =
        runVexlor({"read", cliFile, s7Host + ":102", "Acq", "--device", "dev1", "--timeout", "0.5",
                   "--rack", "0", "--slot", "2", "--s7-engine", "snap7", "--reconnect", "1,5,0.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No Modbus simulator runs in this test, so the connection is refused. The address in the
    // message shows that the port 5020 was taken from the host argument.
    expectFailure(runVexlor({"read", mbFile, mbHost + ":5020", "Acq", "--timeout", "0.5"}), 1,
                  "not connected yet: plc-mb-1 (127.0.0.20:5020): connection refused");
    // Each entry is the option with its bad value and a part of the message. 8 and 32 are the
    // first numbers past the ranges of rack and slot, and "2s" and the trailing comma show that
    // leftover characters are not ignored. "5,1,0" is well formed, but its cap of 1 s lies below
    // the first delay of 5 s.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--timeout", "0"}, "--timeout takes seconds above 0 (at most 86400), not '0'"},
        {{"--timeout", "2s"}, "--timeout takes seconds above 0 (at most 86400), not '2s'"},
        {{"--rack", "8"}, "--rack takes a number from 0 to 7, not '8'"},
        {{"--slot", "-1"}, "--slot takes a number from 0 to 31, not '-1'"},
        {{"--slot", "32"}, "--slot takes a number from 0 to 31, not '32'"},
        {{"--s7-engine", "other"}, "--s7-engine takes vexlor or snap7, not 'other'"},
        {{"--reconnect", "1,5"}, "--reconnect takes classic or FIRST,CAP,JITTER, e.g. 1,5,0.2, "
                                 "not '1,5'"},
        {{"--reconnect", "1,5,0.2,"}, "not '1,5,0.2,'"},
        {{"--reconnect", "5,1,0"},
         "--reconnect: Incorrect VEXLOR service arguments. A longest reconnection delay of 1 s "
         "is below the first of 5 s"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.second);
        std::vector<std::string> args = {"read", cliFile, s7Host, "Acq"};
        args.insert(args.end(), c.first.begin(), c.first.end());
        // Status 2 is for options that are wrong in themselves. A bad port within the host
        // argument, tested below, ends with 1.
        expectFailure(runVexlor(args), 2, c.second);
    }
    expectFailure(runVexlor({"read", cliFile, s7Host + ":0", "Acq"}), 1,
                  "the port of '127.0.0.11:0' is not a number from 1 to 65535");
}

TEST_F(CliControllerTest, AControllerThatDoesNotAnswerIsAnError) {
    // plc-silent: nothing listens there; the engine's reason ends the line.
    const std::vector<std::vector<std::string>> cases = {
        {"read", cliFile, "plc-silent", "Acq"},
        {"write", cliFile, "plc-silent", "Params", "--device", "dev1", "name=x"},
        {"diag", cliFile, "plc-silent"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        expectFailure(runVexlor(args), 1,
                      "vexlor: 38 COMM_FAULT: Trying to access (send/recv) a controller that is "
                      "not connected yet: plc-silent (127.0.0.40:102): connection refused");
    }
    // The top-level name invalid is reserved and never resolves, so the result does not depend on
    // the network of the machine.
    expectFailure(runVexlor({"read", cliFile, "nowhere.invalid", "Acq"}), 1,
                  "vexlor: 32 PARAM_FAULT: This controller hostname is unknown or not "
                  "well-formed: nowhere.invalid");
}

TEST_F(CliControllerTest, DiagShowsTheS7Diagnostics) {
    const CliResult r = runVexlor({"diag", cliFile, s7Host});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"order code       6ES7 315-2EH14-0AB0", "version          32.9.9",
                             "module type      CPU 315-2 PN/DP", "AS name          SNAP7-SERVER",
                             "max PDU length   2048", "status           8 (run)"})
        EXPECT_TRUE(contains(r.out, std::string(line) + "\n")) << line << "\n" << r.out;
    // The same facts for tools, with the state as a number and as a word side by side.
    const CliResult json = runVexlor({"diag", cliFile, s7Host, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(
        contains(json.out, "{\"orderCode\":\"6ES7 315-2EH14-0AB0\",\"version\":\"32.9.9\","));
    EXPECT_TRUE(contains(json.out, "\"status\":8,\"state\":\"run\"}"));
}

TEST_F(CliControllerTest, ModbusDeviceModeReadWriteAndTheRefusedDiagnostics) {
    VexlorSim::PlcSimulator mb(mbFile, mbHost);
    mb.start();
    ASSERT_EQ(
        runVexlor({"write", mbFile, mbHost, "Setting", "--device", "dev2", "target=2.5"}).status,
        0);
    // Device mode: dev2's memory area 200 holds Setting at offset 8, as info shows.
    EXPECT_NE(mb.read(200, 8, 4), Bytes(4, 0));
    // The same offset in area 100, dev1's memory, must stay zero: in device mode the area tells
    // the devices apart and not the offset.
    EXPECT_EQ(mb.read(100, 8, 4), Bytes(4, 0));
    const CliResult r =
        runVexlor({"read", mbFile, mbHost, "hdrBlk", "--sync", "master", "--checksum", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonValue(r.out, "VexlorHeader", "_checksum"), "2882400018");
    // The simulator is running and has just answered a read, so the refusal is due to the
    // controller type and not to the link.
    expectFailure(runVexlor({"diag", mbFile, mbHost}), 1,
                  "vexlor: 44 DIAG_FAULT: Diagnostic and status report are not supported with "
                  "this controller type: plc-mb-1");
}

using CliSimTest = CliTest;

TEST_F(CliSimTest, ServesTheFileUntilASignal) {
    plcsim_test::ChildProcess sim({vexlorCommand(), "sim", cliFile, "--address", "plc-s7-2"});
    // Waiting for this line also makes sure the simulator is listening before the read below
    // connects to it.
    EXPECT_EQ(sim.readLine(timeout),
              "vexlor sim: serving " + cliFile + " (S7, 4 data blocks) on 127.0.0.12")
        << sim.errors();
    const CliResult r = runVexlor({"read", cliFile, "plc-s7-2", "hdrBlk", "--checksum"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "3891325512\n")) << r.out;
    // A termination signal is the regular way to stop the command, so it must end with status 0.
    sim.sendSignal(SIGTERM);
    EXPECT_EQ(sim.wait(timeout), 0) << sim.errors();

    expectFailure(runVexlor({"sim", "tests/data/not-well-formed.vexlorparam"}), 1,
                  "could not be parsed");
}

// The simulator as a harness for an ordinary user: another port, values set in write's
// syntax (a read-only block too), commands on standard input while a client reads, and
// the memory kept across a restart.
TEST_F(CliSimTest, AHarnessOnAnotherPortKeepsItsMemory) {
    // The process id keeps two runs of the tests on one machine from using the same state file.
    const std::string state = testing::TempDir() + "vexlor-sim-state-" + std::to_string(getpid());
    // A file left by an earlier process with the same id would otherwise be loaded at the first
    // start.
    std::remove(state.c_str());
    // Shared by the first run, which adds --set values, and the second, which must not have them.
    const std::vector<std::string> simulator = {vexlorCommand(), "sim",      mbFile,
                                                "--address",     "plc-mb-1", "--port",
                                                "5020",          "--state",  state};
    const std::vector<std::string> readDev1 = {"read",     mbFile, mbHost + ":5020", "Acq",
                                               "--device", "dev1", "--json"};
    {
        std::vector<std::string> args = simulator;
        // The flags and their values are added one by one, so their order in the list is the order
        // on the command line.
        for (const char* set : {"--set", "dev1.position=21.5", "--set", "dev2.position=-1"})
            args.push_back(set);
        plcsim_test::ChildProcess sim(args);
        EXPECT_EQ(sim.readLine(timeout), "vexlor sim: serving " + mbFile +
                                             " (Modbus, 501 holding registers) on 127.0.0.20:5020")
            << sim.errors();
        EXPECT_EQ(jsonValue(runVexlor(readDev1).out, "dev1", "position"), "21.5");

        // Five commands in one write, answered by one line each in the same order, which is how
        // the reads below tell them apart. The last three fail for different reasons: an unknown
        // register, a value that is no number and an unknown command. None of them may end the
        // simulator.
        ASSERT_TRUE(
            sim.writeInput("set dev1.position=3.25\nshow dev2.position\n"
                           "set dev1.nothing=1\nset dev1.position=x\nshout\n"));
        EXPECT_EQ(sim.readLine(timeout), "dev1.position=3.25");
        EXPECT_EQ(sim.readLine(timeout), "dev2.position=-1");
        const std::string unknown = sim.readLine(timeout);
        EXPECT_EQ(unknown.rfind("error: ", 0), 0u) << unknown;
        EXPECT_TRUE(contains(unknown, "nothing")) << unknown;
        EXPECT_EQ(sim.readLine(timeout).rfind("error: 26 PARAM_FAULT: ", 0), 0u);
        EXPECT_EQ(sim.readLine(timeout).rfind("error: unknown command 'shout'", 0), 0u);
        // Read through a client connection, so the value set on standard input has reached the
        // memory being served. The bad value x, sent after it, has not replaced it.
        EXPECT_EQ(jsonValue(runVexlor(readDev1).out, "dev1", "position"), "3.25");
        sim.sendSignal(SIGTERM);
        EXPECT_EQ(sim.wait(timeout), 0) << sim.errors();
    }
    {
        // Started without --set, so the values read below can come only from the state file. For
        // dev1 that is 3.25, the later value, and not the 21.5 of the first command line.
        plcsim_test::ChildProcess sim(simulator);
        ASSERT_NE(sim.readLine(timeout), "") << sim.errors();
        const CliResult r = runVexlor({"read", mbFile, mbHost + ":5020", "Acq", "--json"});
        EXPECT_EQ(jsonValue(r.out, "dev1", "position"), "3.25") << r.out << r.err;
        EXPECT_EQ(jsonValue(r.out, "dev2", "position"), "-1");
        sim.sendSignal(SIGINT);
        EXPECT_EQ(sim.wait(timeout), 0) << sim.errors();
    }
    {
        // A state of a single area with two bytes, which this parameter file does not have in that
        // form. The simulator must refuse it instead of starting with part of the memory.
        std::ofstream(state) << "vexlor-sim-state 1\narea 0 00ff\n";
        const CliResult r = runVexlor({"sim", mbFile, "--address", "plc-mb-1", "--state", state});
        expectFailure(r, 1, "the state file " + state + " does not fit the memory of this file");
    }
    std::remove(state.c_str());
    // Port 0 is just below the accepted range and is refused as a wrong option, hence status 2.
    expectFailure(runVexlor({"sim", mbFile, "--port", "0"}), 2,
                  "--port takes a number from 1 to 65535, not '0'");
}

}  // namespace
}  // namespace cli_test
