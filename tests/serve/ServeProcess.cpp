/*
 * Runs the serve command as a child process and reads its answers over HTTP as parsed documents.
 * The constructor asks for port 0, so the system picks a free one, and learns the real port from
 * the first line printed; later requests go there. Each state or metrics call is a new request and
 * a new snapshot. The lookup functions return references into the state they are given, so that
 * state must be kept in a variable.
 */
#include "ServeProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>
#include <thread>

#include "CliRun.h"

namespace serve_test {

ServeProcess::ServeProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{cli_test::vexlorCommand(), "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    child_ = std::make_unique<plcsim_test::ChildProcess>(argv);
    banner_ = child_->readLine(std::chrono::milliseconds(20000));
    const std::string from = "http://127.0.0.1:";
    const size_t at = banner_.find(from);
    // Without an address in the banner the port stays 0, which tests check first. stoul stops at
    // the first character that is no digit.
    if (at != std::string::npos)
        port_ = static_cast<uint16_t>(std::stoul(banner_.substr(at + from.size())));
}

ServeProcess::~ServeProcess() {
    child_->sendSignal(SIGTERM);
    // Waits after the signal, so a test does not end before its command has; a status other than 0
    // fails the test.
    EXPECT_EQ(child_->wait(std::chrono::milliseconds(20000)), 0) << child_->errors();
}

std::string ServeProcess::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

JsonValue ServeProcess::state() const {
    const HttpReply reply = httpGet(port_, "/api/state");
    if (reply.status != 200)
        throw std::runtime_error("/api/state: " + std::to_string(reply.status));
    return JsonValue::parse(reply.body);
}

Exposition ServeProcess::metrics() const {
    const HttpReply reply = httpGet(port_, "/metrics");
    if (reply.status != 200) throw std::runtime_error("/metrics: " + std::to_string(reply.status));
    return Exposition::parse(reply.body);
}

bool ServeProcess::waitFor(const std::function<bool(const JsonValue&)>& ready,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // A failed request, bad JSON or an absent member counts as "not ready", so conditions
            // may look members up without testing for them. Other exception types pass through.
            if (ready(state())) return true;
        } catch (const std::runtime_error&) {
            // Not there yet: a member missing until the first poll.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

const JsonValue& controllerOf(const JsonValue& state, const std::string& name) {
    return state["controllers"].find({{"name", name}});
}

const JsonValue& registerOf(const JsonValue& state, const std::string& controller,
                            const std::string& device, const std::string& block,
                            const std::string& reg) {
    const JsonValue& blocks = controllerOf(state, controller)["blocks"];
    // Needs both names, since devices share block names.
    return blocks.find({{"device", device}, {"block", block}})["registers"].find({{"name", reg}});
}

}  // namespace serve_test
