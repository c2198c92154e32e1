/*
 * Runs the vexlor command as a child process and hands the tests its exit status and both output
 * streams. CliTest first moves each test to the source directory, which relative paths in the
 * arguments are resolved against. The other helpers pick the captured text apart, and
 * expectFailure holds a failed run to a single error line and an empty standard output.
 */
#include "CliRun.h"

#include <unistd.h>

#include <algorithm>

#include "ChildProcess.h"

namespace cli_test {

std::string vexlorCommand() { return VEXLOR_COMMAND; }

CliResult runVexlor(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{vexlorCommand()};
    argv.insert(argv.end(), args.begin(), args.end());
    plcsim_test::ChildProcess child(argv);
    const int status = child.wait(timeout);
    return {status, child.output(), child.errors()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // A last line without a line break still counts, while a closing line break adds no empty
    // line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string jsonValue(const std::string& sample, const std::string& device,
                      const std::string& reg) {
    const std::string key = "{\"device\":\"" + device + "\",\"register\":\"" + reg + "\"";
    const size_t at = sample.find(key);
    if (at == std::string::npos) return "<no " + device + "/" + reg + ">";
    const size_t value = sample.find("\"value\":", at);
    // The value ends at the next key and not at a comma, so arrays come back whole; strings keep
    // their quotes.
    const size_t end = sample.find(",\"changed\":", value);
    if (value == std::string::npos || end == std::string::npos) return "<malformed>";
    return sample.substr(value + 8, end - value - 8);
}

void expectFailure(const CliResult& r, int status, const std::string& part) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vexlor: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(contains(r.err, part)) << r.err;
}

void CliTest::SetUp() { ASSERT_EQ(chdir(VEXLOR_SOURCE_DIR), 0); }

}  // namespace cli_test
