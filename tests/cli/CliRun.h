#ifndef VEXLOR_TESTS_CLI_CLIRUN_H
#define VEXLOR_TESTS_CLI_CLIRUN_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace cli_test {

// What one run of the vexlor command gave.
struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Runs vexlor with these arguments and waits for its end (bounded).
CliResult runVexlor(const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// The path of the built command.
std::string vexlorCommand();

bool contains(const std::string& text, const std::string& part);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// In one JSON sample of `vexlor read --json`, the value of a device's register as
// written (e.g. 21.5, "hello", [1,2]).
std::string jsonValue(const std::string& sample, const std::string& device, const std::string& reg);

// A failure the command reports: one line on standard error beginning with
// "vexlor: " (and `part` in it), nothing on standard output, the status given.
void expectFailure(const CliResult& r, int status, const std::string& part);

// Runs every test from the source root, so that commands name files as the README
// does (tests/cli/data/...). Each test case runs in its own process.
class CliTest : public testing::Test {
protected:
    void SetUp() override;
};

}  // namespace cli_test

#endif
