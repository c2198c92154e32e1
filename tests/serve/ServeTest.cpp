// vexlor serve against the simulator: the JSON and the metrics carry what `vexlor
// write` put into the controllers, bad command lines are refused at start, a lost
// controller shows as lost and comes back, stalled clients hold nothing up, and
// names from the file reach JSON and labels intact.
#include <signal.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "CliRun.h"
#include "DateText.h"
#include "PlcSimulator.h"
#include "ServeProcess.h"

namespace serve_test {
namespace {

using cli_test::runVexlor;
using std::chrono::milliseconds;
using Labels = Exposition::Labels;

// These paths are relative, so the tests must run from the directory that holds tests/.
const std::string cliFile = "tests/cli/data/cli_s7.vexlorparam";
const std::string namesFile = "tests/serve/data/serve_names.vexlorparam";

// Each test gets a fresh simulator as plc-s7-1, started before the test's own serve process. That
// process is local to the test body, so it is stopped before the fixture drops the simulator.
class ServeTest : public cli_test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        first_ = startSimulator(cliFile, "127.0.0.11");  // plc-s7-1
    }

    static std::unique_ptr<VexlorSim::PlcSimulator> startSimulator(const std::string& file,
                                                                   const std::string& address) {
        auto sim = std::make_unique<VexlorSim::PlcSimulator>(file, address);
        sim->start();
        return sim;
    }

    // `vexlor sim` serving the file, once its first line tells it does.
    static std::unique_ptr<plcsim_test::ChildProcess> simulatorCommand(const std::string& address) {
        // The simulator as a separate process, which a test can kill without harm to itself.
        // Waiting for its first line keeps a following write from running before it listens.
        auto sim = std::make_unique<plcsim_test::ChildProcess>(std::vector<std::string>{
            cli_test::vexlorCommand(), "sim", cliFile, "--address", address});
        // An ASSERT would not compile here, since it returns nothing from a function that must
        // return the process; a failure is noted and the test goes on.
        EXPECT_TRUE(cli_test::contains(sim->readLine(milliseconds(20000)), "serving"))
            << sim->errors();
        return sim;
    }

    // Each write goes to block Params of dev2, which is also what labels() names. The assertion
    // ends this helper and not the test that called it, so a failed write is reported and the test
    // then runs on.
    static void write(const std::string& host, const std::vector<std::string>& values) {
        std::vector<std::string> args{"write", cliFile, host, "Params", "--device", "dev2"};
        args.insert(args.end(), values.begin(), values.end());
        const cli_test::CliResult r = runVexlor(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static Labels labels(const std::string& controller, const std::string& reg,
                         const Labels& more = {}) {
        Labels all{
            {"controller", controller}, {"device", "dev2"}, {"block", "Params"}, {"register", reg}};
        // Insertion leaves a label already present as it is, so the extra labels add to the four
        // above and cannot replace them. An index of 1 for limits gives a set of five labels.
        all.insert(more.begin(), more.end());
        return all;
    }

    std::unique_ptr<VexlorSim::PlcSimulator> first_;
};

bool linkIs(const JsonValue& state, const std::string& controller, const std::string& link) {
    return controllerOf(state, controller)["link"].string() == link;
}

TEST_F(ServeTest, JsonAndMetricsCarryWrittenValues) {
    // The second simulator must outlive the serve process declared after it; locals are destroyed
    // in reverse order, so serve stops first.
    const auto second = startSimulator(cliFile, "127.0.0.12");  // plc-s7-2
    // In grid a semicolon ends a row and a comma a column, so row 1, column 0 holds 3.
    write("plc-s7-1", {"limits=1,-2,3", "name=hello", "grid=1,2;3,4", "due=2016-05-02T10:20:30"});
    write("plc-s7-2", {"limits=7,8,9"});
    // dev1's temperature, a float at the start of data block 10 (big-endian).
    const float celsius = 71.52f;
    uint32_t bits = 0;
    // Copying the bits into an integer lets the shifts below pick the bytes from the highest down,
    // whatever the byte order of the machine running the test.
    std::memcpy(&bits, &celsius, sizeof bits);
    first_->poke(10, 0,
                 {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                  static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
    const ServeProcess serve({cliFile, "plc-s7-1", "plc-s7-2", "--interval", "0.2"});
    ASSERT_NE(serve.port(), 0) << serve.banner();
    // Both controllers are waited for, as values of one say nothing about whether the other has
    // been read.
    ASSERT_TRUE(serve.waitFor([](const JsonValue& s) {
        return registerOf(s, "plc-s7-2", "dev2", "Params", "limits")["text"].string() == "7,8,9" &&
               registerOf(s, "plc-s7-1", "dev2", "Params", "limits")["text"].string() == "1,-2,3";
    }));

    // The document is kept in a variable because limits, grid and blocks below are references into
    // it; taken from a temporary they would dangle.
    const JsonValue state = serve.state();
    EXPECT_EQ(state["interval"].number(), 0.2);
    EXPECT_TRUE(linkIs(state, "plc-s7-1", "up"));
    EXPECT_EQ(controllerOf(state, "plc-s7-1")["address"].string(), "127.0.0.11");
    const JsonValue& limits = registerOf(state, "plc-s7-1", "dev2", "Params", "limits");
    EXPECT_EQ(limits["format"].string(), "Int32");
    ASSERT_EQ(limits["value"].array().size(), 3u);
    EXPECT_EQ(limits["value"].array()[1].number(), -2);
    EXPECT_EQ(limits["time"].kind(), JsonValue::Kind::String);
    EXPECT_EQ(registerOf(state, "plc-s7-1", "dev2", "Params", "name")["value"].string(), "hello");
    const JsonValue& grid = registerOf(state, "plc-s7-1", "dev2", "Params", "grid")["value"];
    EXPECT_EQ(grid.array()[1].array()[0].number(), 3);
    // Every readable block, none that is only written.
    const auto& blocks = controllerOf(state, "plc-s7-1")["blocks"];
    // A search without a match raises, so not throwing proves the block is there and throwing
    // proves it is absent.
    EXPECT_NO_THROW(blocks.find({{"device", "VexlorHeader"}, {"block", "hdrBlk"}}));
    EXPECT_THROW(blocks.find({{"block", "Setting"}}), std::runtime_error);

    // This is a later snapshot than the state, with polls going on in between. The register values
    // hold still, and counters are compared with each other inside this one snapshot.
    const Exposition metrics = serve.metrics();
    EXPECT_EQ(metrics.typeOf("vexlor_register_value"), "gauge");
    EXPECT_EQ(metrics.typeOf("vexlor_transfers_total"), "counter");
    EXPECT_EQ(metrics.typeOf("vexlor_transfer_duration_seconds"), "histogram");
    const std::string value = "vexlor_register_value";
    EXPECT_EQ(metrics.value(value, labels("plc-s7-1", "limits", {{"index", "1"}})), -2);
    EXPECT_EQ(metrics.value(value, labels("plc-s7-2", "limits", {{"index", "2"}})), 9);
    EXPECT_EQ(metrics.value(value, labels("plc-s7-1", "grid", {{"row", "1"}, {"column", "0"}})), 3);
    // A date is exported as a number, the same one the command line's own parser gives for the
    // text that was written.
    EXPECT_EQ(metrics.value(value, labels("plc-s7-1", "due")),
              VexlorCli::DateText::parse("2016-05-02T10:20:30"));
    EXPECT_TRUE(metrics.samples(value, {{"register", "name"}}).empty()) << "texts are no gauges";
    EXPECT_EQ(metrics.value("vexlor_link_up", {{"controller", "plc-s7-2"}}), 1);
    const Labels controller{{"controller", "plc-s7-1"}};
    const double transfers = metrics.value("vexlor_transfers_total", controller);
    // Five receives a poll: Acq and Params of two devices and the header's block.
    EXPECT_EQ(transfers, 5 * metrics.value("vexlor_polls_total", controller));
    EXPECT_EQ(metrics.value("vexlor_transfer_duration_seconds_count", controller), transfers);
    // The library's measures of each link: every request answered, each in its bucket.
    EXPECT_EQ(metrics.typeOf("vexlor_round_trip_seconds"), "histogram");
    // The five receives of a poll travel together: fewer requests than receives.
    const double requests = metrics.value("vexlor_requests_total", controller);
    const double polls = metrics.value("vexlor_polls_total", controller);
    // After 10 polls there are 50 receives, and the requests must lie from 10 to 49: at least one
    // a poll, yet some receives sharing a request.
    EXPECT_GE(requests, polls);
    EXPECT_LT(requests, transfers);
    EXPECT_GE(metrics.value("vexlor_round_trip_seconds_count", controller), polls);
    // Histogram buckets are cumulative, so the +Inf bucket holds every observation and must equal
    // the count.
    EXPECT_EQ(metrics.value("vexlor_round_trip_seconds_bucket",
                            {{"controller", "plc-s7-1"}, {"le", "+Inf"}}),
              metrics.value("vexlor_round_trip_seconds_count", controller));
    EXPECT_GT(metrics.value("vexlor_round_trip_last_seconds", controller), 0);
    EXPECT_EQ(metrics.value("vexlor_late_replies_total", controller), 0);
    EXPECT_EQ(metrics.value("vexlor_fallbacks_total", controller), 0);
    // A healthy controller has its error series, at 0, for the failures a receive meets.
    for (const char* code : {"38", "46"})
        EXPECT_EQ(metrics.value("vexlor_transfer_errors_total",
                                {{"controller", "plc-s7-2"}, {"code", code}}),
                  0)
            << code;

    // The plotted values read as the state's: a float as the float it is.
    EXPECT_EQ(registerOf(state, "plc-s7-1", "dev1", "Acq", "temperature")["text"].string(),
              "71.52");
    const HttpReply history = httpGet(serve.port(), "/api/history");
    // The comma and bracket pin the whole number: it is the last element of its pair and has no
    // further digits.
    EXPECT_NE(history.body.find(",71.52]"), std::string::npos) << history.body;
    // The float nearest to 71.52 is about 71.5199966, which is what would appear if it were
    // widened to a double and printed in full.
    EXPECT_EQ(history.body.find("71.519"), std::string::npos) << history.body;
}

TEST_F(ServeTest, AnswersOnlyWhatItServes) {
    const ServeProcess serve({cliFile, "plc-s7-1", "--blocks", "Acq"});
    ASSERT_NE(serve.port(), 0) << serve.banner();
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* type;
    };
    // An unknown path gives 404 and a method other than GET or HEAD gives 405, even on a path that
    // is served. The errors are plain text.
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/serve.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/serve.css", 200, "text/css; charset=utf-8"},
        {"GET", "/api/state", 200, "application/json; charset=utf-8"},
        {"GET", "/api/history", 200, "application/json; charset=utf-8"},
        {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"HEAD", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"GET", "/index.html", 404, "text/plain; charset=utf-8"},
        {"GET", "/api/", 404, "text/plain; charset=utf-8"},
        {"GET", "/../etc/passwd", 404, "text/plain; charset=utf-8"},
        {"POST", "/api/state", 405, "text/plain; charset=utf-8"},
        {"PUT", "/", 405, "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const HttpReply reply = httpRequest(serve.port(), c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type"), c.type);
        // HEAD must give the status and content type of the matching GET, but no body.
        if (std::string(c.method) == "HEAD") {
            EXPECT_EQ(reply.body, "");
        }
    }
    const HttpReply page = httpGet(serve.port(), "/");
    EXPECT_TRUE(cli_test::contains(page.body, "<script src=\"serve.js\""));
    // This policy lets the page load from its own origin and blocks inline scripts, which is why
    // the script has to be a file of its own.
    EXPECT_TRUE(cli_test::contains(page.header("Content-Security-Policy"), "default-src 'self'"));
    // Only the blocks asked for.
    const JsonValue state = serve.state();
    for (const JsonValue& block : controllerOf(state, "plc-s7-1")["blocks"].array())
        EXPECT_EQ(block["block"].string(), "Acq");
}

TEST_F(ServeTest, RefusesBadInputAtStart) {
    struct Case {
        std::vector<std::string> args;  // after "serve"
        int status;
        const char* part;
    };
    // Status 2 is for a command line that is wrong in itself, such as a missing host, an interval
    // of 0 or a port above 65535. Status 1 is for one that reads well but fails on the file, its
    // names or the socket. The last address is from a range reserved for documentation, so the
    // machine is not expected to own it and the bind fails.
    const Case cases[] = {
        {{cliFile, "plc-s7-1", "--blocks", "Acq,Nope"},
         1,
         "22 PARAM_FAULT: Unknown block-name: Nope"},
        {{cliFile, "plc-s7-1", "--blocks", "Setting"}, 1, "25 PARAM_FAULT"},
        {{cliFile, "plc-s7-1", "--devices", "dev1,devX"}, 1, "23 PARAM_FAULT"},
        {{cliFile, "plc-s7-1", "--devices", "VexlorHeader", "--blocks", "Acq"},
         1,
         "22 PARAM_FAULT: Unknown block-name: Acq: no device given holds it"},
        {{"tests/cli/data/missing.vexlorparam", "plc-s7-1"}, 1, "46"},
        {{cliFile, "plc-s7-1", "plc-s7-1"}, 2, "host plc-s7-1 is given twice"},
        {{cliFile}, 2, "expects FILE HOST..."},
        {{cliFile, "plc-s7-1", "--interval", "0"}, 2, "--interval"},
        {{cliFile, "plc-s7-1", "--listen", "localhost:80"}, 2, "--listen"},
        {{cliFile, "plc-s7-1", "--listen", "127.0.0.1:70000"}, 2, "--listen"},
        {{cliFile, "plc-s7-1", "--listen", "127.0.0.1"}, 2, "--listen"},
        {{cliFile, "plc-s7-1", "--blocks", "Acq,"}, 2, "--blocks needs names"},
        {{cliFile, "plc-s7-1", "--listen", "192.0.2.1:0"}, 1, "cannot listen on 192.0.2.1:0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        // The time limit matters because a serve command that accepted its arguments would go on
        // running instead of returning.
        cli_test::expectFailure(runVexlor(args, milliseconds(20000)), c.status, c.part);
    }
}

TEST_F(ServeTest, ListeningPortInUseIsRefused) {
    const ServeProcess serve({cliFile, "plc-s7-1", "--blocks", "Acq"});
    ASSERT_NE(serve.port(), 0) << serve.banner();
    // The port is the one the first process really holds, so the clash does not depend on a fixed
    // number being free or taken.
    const std::string listen = "127.0.0.1:" + std::to_string(serve.port());
    cli_test::expectFailure(runVexlor({"serve", cliFile, "plc-s7-1", "--listen", listen}), 1,
                            "46 CLIENT_SYSTEM_FAULT: cannot listen on " + listen);
}

// The simulator runs as a command of its own here, killed as a controller loses power.
TEST_F(ServeTest, LostControllerShowsAndComesBack) {
    // The fixture's simulator holds the address the command is about to listen on, so it has to go
    // first.
    first_.reset();
    auto sim = simulatorCommand("127.0.0.11");
    write("plc-s7-1", {"limits=4,5,6"});
    const ServeProcess serve({cliFile, "plc-s7-1", "--interval", "0.2", "--blocks", "Params"});
    const Labels limit = labels("plc-s7-1", "limits", {{"index", "0"}});
    ASSERT_TRUE(serve.waitFor([](const JsonValue& s) { return linkIs(s, "plc-s7-1", "up"); }));
    EXPECT_EQ(serve.metrics().value("vexlor_register_value", limit), 4);

    // SIGKILL cannot be caught, so the simulator gets no chance to end its connections in an
    // orderly way.
    sim->sendSignal(SIGKILL);
    // The process must be gone before another is started on the same address further down.
    sim->wait(milliseconds(10000));
    ASSERT_TRUE(serve.waitFor([](const JsonValue& s) { return linkIs(s, "plc-s7-1", "lost"); }));
    // One snapshot serves all the checks of the lost state, so a retry in between cannot mix two
    // moments.
    const JsonValue lost = serve.state();
    EXPECT_NE(controllerOf(lost, "plc-s7-1")["reason"].string(), "");
    const JsonValue& block = controllerOf(lost, "plc-s7-1")["blocks"].array()[0];
    EXPECT_NE(block["result"].number(), 0);
    EXPECT_NE(block["reason"].string(), "");
    // The old values stay on the page with their time stamps, but are no samples.
    EXPECT_EQ(registerOf(lost, "plc-s7-1", "dev2", "Params", "limits")["text"].string(), "4,5,6");
    const Exposition down = serve.metrics();
    EXPECT_EQ(down.value("vexlor_link_up", {{"controller", "plc-s7-1"}}), 0);
    // The limit was a sample with value 4 before the kill. Dropping it keeps a stale number from
    // passing as a current one, while the state still shows the text.
    EXPECT_FALSE(down.has("vexlor_register_value", limit));
    EXPECT_FALSE(
        down.samples("vexlor_transfer_errors_total", {{"controller", "plc-s7-1"}}).empty());

    sim = simulatorCommand("127.0.0.11");
    // The first element changes from 4 to 14, so a value kept from before the loss cannot be taken
    // for a fresh one.
    write("plc-s7-1", {"limits=14,5,6"});
    // The library tries again after 2 s, three times, then after 20 s.
    ASSERT_TRUE(serve.waitFor(
        [](const JsonValue& s) {
            // Both the link and the new text are required, since either alone would not show that
            // the block was read again. Three tries 2 s apart and one after 20 s come to 26 s,
            // more than the default limit of 20 s, hence the longer one.
            return linkIs(s, "plc-s7-1", "up") &&
                   registerOf(s, "plc-s7-1", "dev2", "Params", "limits")["text"].string() ==
                       "14,5,6";
        },
        milliseconds(60000)));
    EXPECT_EQ(serve.metrics().value("vexlor_register_value", limit), 14);
}

TEST_F(ServeTest, StalledClientsHoldNothingUp) {
    const ServeProcess serve({cliFile, "plc-s7-1", "--interval", "0.1", "--blocks", "Acq"});
    ASSERT_TRUE(serve.waitFor([](const JsonValue& s) { return linkIs(s, "plc-s7-1", "up"); }));
    // Declared after the serve process, so the sockets stay open through the measurement and close
    // before the process is stopped.
    std::vector<std::unique_ptr<StalledClient>> stalled;
    for (int k = 0; k < 8; ++k) {
        // Half a request, and whole requests whose replies are never read.
        stalled.push_back(
            std::make_unique<StalledClient>(serve.port(), "GET /metrics HTTP/1.1\r\n"));
        // Two requests are sent at once on one connection, so the second already waits while the
        // first reply goes unread.
        stalled.push_back(std::make_unique<StalledClient>(
            serve.port(),
            "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\nGET /api/state HTTP/1.1\r\n"
            "Host: x\r\n\r\n"));
    }
    // Getting this state at all shows that a new client is answered while the 16 stalled
    // connections are open.
    const double before = controllerOf(serve.state(), "plc-s7-1")["polls"].number();
    std::this_thread::sleep_for(milliseconds(1500));
    const double after = controllerOf(serve.state(), "plc-s7-1")["polls"].number();
    // At 0.1 s a poll, 1.5 s has room for about 15 polls; asking for 5 leaves a slow machine some
    // margin.
    EXPECT_GE(after - before, 5) << "polls went from " << before << " to " << after;
}

TEST_F(ServeTest, NamesFromTheFileStayIntact) {
    const auto odd = startSimulator(namesFile, "127.0.0.13");  // plc-s7-3
    const ServeProcess serve({namesFile, "plc-s7-3", "--interval", "0.2"});
    const std::string device = "<b>dev</b>";
    const std::string img = "<img src=x onerror=\"document.title='owned'\">";
    // The string itself holds one backslash, two double quotes and a real line break, the
    // characters that must be escaped in JSON strings and in metric labels.
    const std::string quoted = "back\\slash \"quoted\"\nnext line";
    ASSERT_TRUE(serve.waitFor([](const JsonValue& s) { return linkIs(s, "plc-s7-3", "up"); }));
    const JsonValue state = serve.state();
    // The lookup uses the unescaped name, so it succeeds when the JSON parser gets back exactly
    // the characters in the file.
    EXPECT_EQ(registerOf(state, "plc-s7-3", device, "Values", img)["format"].string(), "Int32");
    EXPECT_EQ(registerOf(state, "plc-s7-3", device, "Values", quoted)["format"].string(),
              "Float32");
    // The same names go through the label escapes here. Parsing raises on a broken line, so a raw
    // quote or line break in a label would fail before the lookups.
    const Exposition metrics = serve.metrics();
    for (const std::string& reg : {img, quoted})
        EXPECT_TRUE(metrics.has("vexlor_register_value", {{"controller", "plc-s7-3"},
                                                          {"device", device},
                                                          {"block", "Values"},
                                                          {"register", reg}}))
            << reg;
}

}  // namespace
}  // namespace serve_test
