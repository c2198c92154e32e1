// The command: its usage, its one-line failures, and a run stopped by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ChildProcess.h"
#include "ModbusTestClient.h"
#include "S7TestServer.h"
#include "TempParamFile.h"

namespace {

using plcsim_test::ChildProcess;
using plcsim_test::dataFile;
using std::chrono::milliseconds;

const std::string command = VEXLOR_PLCSIM_COMMAND;
// An upper bound for each wait and not a pause: readLine and wait return as soon as the child
// delivers, so only a hung child costs the full 20 s.
const milliseconds timeout(20000);

TEST(PlcSimCommand, HelpPrintsTheUsage) {
    ChildProcess child({command, "--help"});
    EXPECT_EQ(child.wait(timeout), 0);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with the usage line, whatever options follow it.
    EXPECT_EQ(
        child.output().rfind("Usage: vexlor-plcsim --param FILE [--address A] [--port N]\n", 0), 0u)
        << child.output();
    EXPECT_EQ(child.errors(), "");
}

TEST(PlcSimCommand, FailsWithOneLineOfError) {
    // The elements are never closed, so the XML parser must give up. The same file is run once
    // more after the loop to look at the text of its message.
    const plcsim_test::TempParamFile broken("<VEXLOR-Param><Mapping-Info>");
    const std::vector<std::vector<std::string>> cases = {
        {command, "--param", dataFile("no_such_file.vexlorparam")},
        {command, "--param", broken.path()},
        {command, "--param=" + dataFile("sim_s7_block.vexlorparam"), "--address",
         "nowhere.invalid"},
        {command, "--address", "127.0.0.11"},
        {command, "--param"},
        {command, "--param", dataFile("sim_s7_block.vexlorparam"), "--reply-delay", "-5"},
        {command, "--bogus"},
        {command, "--param", dataFile("sim_s7_block.vexlorparam"), "--port", "65536"},
    };
    for (const auto& argv : cases) {
        SCOPED_TRACE(argv.back());
        ChildProcess child(argv);
        const int status = child.wait(timeout);
        // Above 0 rules out success and the -1 that wait returns on a timeout; below 128 rules out
        // a crash, which wait reports as 128 + signal.
        EXPECT_GT(status, 0);
        EXPECT_LT(status, 128) << "ended by a signal";
        EXPECT_EQ(child.output(), "");
        const std::string& errors = child.errors();
        EXPECT_EQ(errors.rfind("vexlor-plcsim: ", 0), 0u) << errors;
        // Exactly one line end: the message must be terminated, and no second line may follow it.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    // A file that is no XML says where, as the library does to its clients.
    ChildProcess child({command, "--param", broken.path()});
    child.wait(timeout);
    EXPECT_NE(child.errors().find("vexlor-plcsim: 46 CLIENT_SYSTEM_FAULT: The Parameter File " +
                                  broken.path() + " could not be parsed: line 1, column "),
              std::string::npos)
        << child.errors();
}

TEST(PlcSimCommand, ServesUntilASignalAndEndsCleanly) {
    struct Case {
        const char* file;
        const char* address;
        const char* port;  // none: the protocol's own
        const char* expected;
        int signal;
    };
    const Case cases[] = {
        {"sim_s7_block.vexlorparam", "plc-s7-3", nullptr, "(S7, 3 data blocks) on 127.0.0.13",
         SIGTERM},
        {"sim_mb_block.vexlorparam", "127.0.0.21", nullptr,
         "(Modbus, 1006 holding registers) on 127.0.0.21", SIGINT},
        {"sim_s7_block.vexlorparam", "plc-s7-3", "1102", "(S7, 3 data blocks) on 127.0.0.13:1102",
         SIGINT},
        {"sim_mb_block.vexlorparam", "127.0.0.21", "5021",
         "(Modbus, 1006 holding registers) on 127.0.0.21:5021", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.port ? c.port : ""));
        const std::string file = dataFile(c.file);
        std::vector<std::string> argv = {command, "--param", file, "--address", c.address};
        if (c.port) argv.insert(argv.end(), {"--port", c.port});
        // 0 stands for no --port given; the clients below then use the protocol's own port, 102
        // for S7 and 502 for Modbus.
        const int port = c.port ? std::stoi(c.port) : 0;
        ChildProcess child(argv);
        // Waiting for this line also orders the test: the clients below connect only once the
        // simulator says it serves. It shows the resolved address, and the port only when one was
        // given.
        EXPECT_EQ(child.readLine(timeout), "vexlor-plcsim: serving " + file + " " + c.expected)
            << child.errors();

        if (std::string(c.expected).find("S7") != std::string::npos) {
            vexlor_test::S7TestClient client;
            ASSERT_EQ(client.connect("127.0.0.13", 0, 2, port ? port : 102), 0);
            std::vector<uint8_t> checksum(4);
            // The header's copy starts at byte 16 of DB1 and _checksum 4 bytes into it, hence
            // offset 20, most significant byte first.
            ASSERT_EQ(client.dbRead(1, 20, 4, checksum.data()), 0);
            EXPECT_EQ(checksum, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
        } else {
            plcsim_test::ModbusTestClient client("127.0.0.21", port ? port : 502);
            ASSERT_TRUE(client.connect());
            // The last two of the 1006 registers hold 0xCAFEBABE with the low word first.
            EXPECT_EQ(client.read(1004, 2), (std::vector<uint16_t>{0xBABE, 0xCAFE}));
        }
        child.sendSignal(c.signal);
        // Status 0 and not 128 + signal: the command must catch the signal and return normally,
        // without a word on standard error.
        EXPECT_EQ(child.wait(timeout), 0) << child.errors();
        EXPECT_EQ(child.errors(), "");
    }
}

// The harness of vexlor sim: a register of a read-only block set as a client encodes
// it (Unity: the low word first), kept across a restart by the state file.
TEST(PlcSimCommand, SetsRegistersAndKeepsTheMemory) {
    const std::string file = dataFile("sim_mb_block.vexlorparam");
    // The process id keeps test runs at the same time from sharing a state file; the removal below
    // clears one left under a reused id, so the first pass starts without saved memory.
    const std::string state = testing::TempDir() + "plcsim-state-" + std::to_string(getpid());
    std::remove(state.c_str());
    const std::vector<std::string> serve = {
        command, "--param", file, "--address", "127.0.0.21", "--port", "5022", "--state", state};
    // dev2's copy of Acq starts at byte 1020: counter at 1024, register 512.
    const std::vector<uint16_t> counter = {0x5678, 0x1234};
    // The order matters: the first pass sets the counter, the second starts without --set and can
    // find the value only in the state file.
    for (const bool setting : {true, false}) {
        SCOPED_TRACE(setting ? "set" : "restarted");
        std::vector<std::string> argv = serve;
        if (setting) argv.insert(argv.end(), {"--set", "dev2.counter=0x12345678"});
        ChildProcess child(argv);
        ASSERT_NE(child.readLine(timeout), "") << child.errors();
        plcsim_test::ModbusTestClient client("127.0.0.21", 5022);
        ASSERT_TRUE(client.connect());
        EXPECT_EQ(client.read(512, 2), counter);
        child.sendSignal(SIGTERM);
        // The exit is awaited before the next pass, which needs the same port and the state this
        // run leaves behind.
        EXPECT_EQ(child.wait(timeout), 0) << child.errors();
    }
    std::remove(state.c_str());

    // A device the file does not name must end the command with status 1 before it serves, with
    // the device named in the message.
    ChildProcess refused({command, "--param", file, "--address", "127.0.0.21", "--port", "5022",
                          "--set", "dev9.counter=1"});
    EXPECT_EQ(refused.wait(timeout), 1);
    EXPECT_EQ(refused.errors().rfind("vexlor-plcsim: ", 0), 0u) << refused.errors();
    EXPECT_NE(refused.errors().find("dev9"), std::string::npos) << refused.errors();
}

}  // namespace
