// The page of vexlor serve in headless Chromium, driven over the DevTools protocol:
// it loads, shows the registers, shows a value written to the simulator within two
// poll intervals, and shows names from the file as text, never as markup.
// VEXLOR_SCREENSHOT=FILE keeps a picture of the page in FILE.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "CliRun.h"
#include "HeadlessBrowser.h"
#include "PlcSimulator.h"
#include "ServeProcess.h"

namespace serve_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A relative path, so the tests must run from the directory that holds tests/.
const std::string cliFile = "tests/cli/data/cli_s7.vexlorparam";

// The text of a register's value cell, found by its data attributes.
std::string cellScript(const std::string& device, const std::string& reg) {
    // Gives an empty string while the row is missing, so a waiting caller sees "not yet" and no
    // script error. The names go unescaped between single quotes and must hold neither quotes nor
    // backslashes.
    return "(() => { for (const r of document.querySelectorAll('tr.register'))"
           " if (r.dataset.device === '" +
           device + "' && r.dataset.register === '" + reg +
           "') return r.querySelector('.value').textContent; return ''; })()";
}

class ServeBrowserTest : public cli_test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        executable_ = HeadlessBrowser::find();
        // Skipping in SetUp keeps the test body from running, so the null browser_ is never used.
        if (executable_.empty())
            GTEST_SKIP() << "no Chromium found (Debian package chromium, or VEXLOR_CHROMIUM=PATH):"
                            " the page is not tested in a browser";
        browser_ = std::make_unique<HeadlessBrowser>(executable_);
    }

    // Evaluates until the expression gives `expected` or the time is up; the last value.
    std::string waitForText(const std::string& session, const std::string& script,
                            const std::string& expected, milliseconds timeout) {
        // Reads once before looking at the clock, so even a zero timeout gives a value. Returning
        // the last text lets the caller's comparison print what the page really showed.
        const auto deadline = Clock::now() + timeout;
        std::string text = browser_->evaluate(session, script);
        while (text != expected && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(50));
            text = browser_->evaluate(session, script);
        }
        return text;
    }

    std::string executable_;
    std::unique_ptr<HeadlessBrowser> browser_;
};

TEST_F(ServeBrowserTest, PageShowsRegistersAndFollowsChanges) {
    VexlorSim::PlcSimulator sim(cliFile, "127.0.0.11");
    sim.start();
    const auto written = cli_test::runVexlor({"write", cliFile, "plc-s7-1", "Params", "--device",
                                              "dev2", "limits=1,-2,3", "name=hello"});
    ASSERT_EQ(written.status, 0) << written.err;
    const ServeProcess serve({cliFile, "plc-s7-1", "--interval", "1"});
    ASSERT_NE(serve.port(), 0) << serve.banner();
    const std::string page = browser_->open(serve.url("/"));

    EXPECT_EQ(waitForText(page, cellScript("dev2", "limits"), "1,-2,3", milliseconds(30000)),
              "1,-2,3");
    EXPECT_EQ(browser_->evaluate(page, cellScript("dev2", "name")), "hello");
    EXPECT_EQ(browser_->evaluate(page, "document.querySelector('.link').textContent"), "up");
    // The page's own time reads as the registers' do: ISO 8601, 24 hours.
    EXPECT_EQ(browser_->evaluate(page,
                                 "String(/^updated \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$/"
                                 ".test(document.getElementById('status').textContent))"),
              "true");
    EXPECT_EQ(
        browser_->evaluate(page, "String(document.querySelectorAll('canvas.plot').length > 0)"),
        "true");

    const auto changed = cli_test::runVexlor(
        {"write", cliFile, "plc-s7-1", "Params", "--device", "dev2", "limits=21,-2,3"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    const auto start = Clock::now();
    EXPECT_EQ(waitForText(page, cellScript("dev2", "limits"), "21,-2,3", milliseconds(10000)),
              "21,-2,3");
    EXPECT_LE(Clock::now() - start, milliseconds(2000)) << "not within two intervals";

    if (const char* keep = std::getenv("VEXLOR_SCREENSHOT"); keep != nullptr) {
        // Some movement for the plots: temperatures of dev1 and dev2 (data block 10,
        // a float at offsets 0 and 48).
        for (int k = 0; k < 40; ++k) {
            for (const uint64_t offset : {0, 48}) {
                const float celsius = 20.0f + static_cast<float>(offset) / 12.0f +
                                      3.0f * std::sin(static_cast<float>(k + offset) / 4.0f);
                uint32_t bits = 0;
                std::memcpy(&bits, &celsius, sizeof(bits));
                sim.poke(10, offset,
                         {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                          static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
            }
            std::this_thread::sleep_for(milliseconds(500));
        }
        std::ofstream(keep, std::ios::binary) << browser_->screenshot(page);
    }
}

// A controller that does not answer is one line, its name, link and reason, not a
// block of errors and empty plots per block; a click shows the blocks.
TEST_F(ServeBrowserTest, ADeadControllerFoldsToOneLine) {
    const ServeProcess serve({cliFile, "plc-silent", "--interval", "0.5"});
    const std::string page = browser_->open(serve.url("/"));
    ASSERT_EQ(waitForText(page, "document.querySelector('.link') ? "
                                "document.querySelector('.link').textContent : ''",
                          "lost", milliseconds(30000)),
              "lost");
    EXPECT_EQ(browser_->evaluate(page, "String(document.querySelector('.blocks').hidden)"), "true");
    EXPECT_NE(browser_->evaluate(page, "document.querySelector('section .reason').textContent"), "");
    browser_->evaluate(page, "document.querySelector('h2').click(), ''");
    EXPECT_EQ(browser_->evaluate(page, "String(document.querySelector('.blocks').hidden)"), "false");
}

TEST_F(ServeBrowserTest, NamesShowAsText) {
    const std::string file = "tests/serve/data/serve_names.vexlorparam";
    VexlorSim::PlcSimulator sim(file, "127.0.0.13");
    sim.start();
    const ServeProcess serve({file, "plc-s7-3", "--interval", "0.5"});
    const std::string page = browser_->open(serve.url("/"));
    // If the page took this name as markup, the broken image would run its handler and change the
    // title, which is checked below.
    const std::string img = "<img src=x onerror=\"document.title='owned'\">";
    // The script turns "found" into a fixed word that waitForText can wait for. The name holds
    // both kinds of quotes, so it needs quoted() to stand inside a script. Waiting comes first,
    // since the checks for absent elements would also pass on a page still empty.
    ASSERT_EQ(waitForText(page,
                          "Array.from(document.querySelectorAll('td.name'), e => e.textContent)"
                          ".includes(" +
                              HeadlessBrowser::quoted(img) + ") ? 'shown' : ''",
                          "shown", milliseconds(30000)),
              "shown");
    EXPECT_EQ(
        browser_->evaluate(page, "String(document.querySelectorAll('main img, main b').length)"),
        "0");
    EXPECT_EQ(browser_->evaluate(page, "document.title"), "vexlor serve");
    EXPECT_EQ(browser_->evaluate(page, "document.querySelector('h3').textContent"),
              "<b>dev</b> / Values");
}

}  // namespace
}  // namespace serve_test
