// The tool's documentation runs as it stands: every "$ vexlor ..." line of its
// examples, in order, with the output lines shown below it (a line may hold
// <time> for a time stamp), the exit status 0 or, where an error line is shown, 1.
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "CliRun.h"

namespace cli_test {
namespace {

// One command of the README with the lines printed below it; background is set by a trailing
// ampersand.
struct Example {
    std::vector<std::string> args;  // without "vexlor"
    bool background = false;
    std::vector<std::string> shown;
};

// The tool's page and then serve's, whose examples use the simulator the first starts.
std::string toolSection() {
    std::string all;
    for (const char* page : {"docs/tool.md", "docs/serve.md"}) {
        std::ifstream in(page);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// Blank-separated words; single quotes keep a word whole, as a shell does.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word from no word at all: '' gives an empty argument, while two blanks
    // in a row give none. So a='x y'  b becomes the two words a=x y and b.
    bool any = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

std::vector<Example> examples() {
    std::vector<Example> all;
    bool inOutput = false;
    for (const std::string& line : linesOf(toolSection())) {
        // The prefix is 13 characters long, four blanks, the prompt and the tool's name, and is
        // cut off by the same number below.
        if (line.rfind("    $ vexlor ", 0) == 0) {
            Example example;
            example.args = words(line.substr(13));
            if (!example.args.empty() && example.args.back() == "&") {
                example.args.pop_back();
                example.background = true;
            }
            all.push_back(example);
            inOutput = true;
        } else if (inOutput && line.rfind("    ", 0) == 0) {
            all.back().shown.push_back(line.substr(4));
        } else {
            // Any line that is not indented, an empty one included, ends the output; indented text
            // after it is ignored until the next command.
            inOutput = false;
        }
    }
    return all;
}

bool matches(const std::string& shown, const std::string& line) {
    // Only the first <time> in a line is treated as a placeholder.
    const size_t time = shown.find("<time>");
    if (time == std::string::npos) return shown == line;
    const std::string before = shown.substr(0, time);
    const std::string after = shown.substr(time + 6);
    // The stamp is held to its length of 26 characters, not to its content.
    const size_t stampLength = std::string("2016-05-02T10:20:30.000000").size();
    // The length is compared first, which keeps the start position of the last comparison from
    // falling below zero.
    return line.size() == before.size() + stampLength + after.size() &&
           line.compare(0, before.size(), before) == 0 &&
           line.compare(line.size() - after.size(), after.size(), after) == 0;
}

// Each shown line must occur somewhere in the output. Order and further lines are not looked at,
// so the README may shorten what it shows.
void expectShown(const Example& example, const std::string& output) {
    const std::vector<std::string> lines = linesOf(output);
    for (const std::string& shown : example.shown) {
        bool found = false;
        for (const std::string& line : lines) found = found || matches(shown, line);
        EXPECT_TRUE(found) << "shown: " << shown << "\noutput:\n" << output;
    }
}

using CliReadmeTest = CliTest;

TEST_F(CliReadmeTest, TheExamplesRunAsShown) {
    const std::vector<Example> all = examples();
    // Guards against a renamed heading or changed indentation, with which the loop would run few
    // examples or none and still pass.
    ASSERT_GE(all.size(), 8u) << "README section on the tool not found";
    // The simulator and what runs beside it, stopped in the reverse order.
    std::vector<std::unique_ptr<plcsim_test::ChildProcess>> background;
    for (const Example& example : all) {
#ifndef VEXLOR_HAVE_SERVE
        if (example.args.front() == "serve") continue;  // built without libmicrohttpd
#endif
        std::string text = "vexlor";
        for (const std::string& arg : example.args) text += " " + arg;
        SCOPED_TRACE(text);
        if (example.background) {
            std::vector<std::string> argv{vexlorCommand()};
            argv.insert(argv.end(), example.args.begin(), example.args.end());
            background.push_back(std::make_unique<plcsim_test::ChildProcess>(argv));
            // Waiting for the first line also holds back the next example until this process has
            // spoken. It is the only line compared, so a background example can show just one.
            const std::string first = background.back()->readLine(std::chrono::milliseconds(20000));
            expectShown(example, first + "\n");
            continue;
        }
        const CliResult r = runVexlor(example.args);
        // An error line among those shown turns the expected status from 0 to 1.
        bool failure = false;
        for (const std::string& shown : example.shown)
            failure = failure || shown.rfind("vexlor: ", 0) == 0;
        EXPECT_EQ(r.status, failure ? 1 : 0) << r.err;
        // The README does not tell the two streams apart, so they are searched together.
        expectShown(example, r.out + r.err);
    }
    ASSERT_FALSE(background.empty()) << "the simulator example is missing";
    for (auto process = background.rbegin(); process != background.rend(); ++process) {
        (*process)->sendSignal(SIGTERM);
        // Being stopped by SIGTERM has to count as a normal end with status 0.
        EXPECT_EQ((*process)->wait(std::chrono::milliseconds(20000)), 0) << (*process)->errors();
    }
}

}  // namespace
}  // namespace cli_test
