#ifndef VEXLOR_TESTS_SERVE_SERVEPROCESS_H
#define VEXLOR_TESTS_SERVE_SERVEPROCESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Exposition.h"
#include "HttpClient.h"
#include "JsonValue.h"

namespace serve_test {

// vexlor serve run for a test on a free port of 127.0.0.1, stopped with SIGTERM at
// the end (its exit status checked).
class ServeProcess {
public:
    // The arguments after "serve"; --listen is added.
    explicit ServeProcess(const std::vector<std::string>& args);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    uint16_t port() const noexcept { return port_; }
    // The first line the command printed.
    const std::string& banner() const noexcept { return banner_; }
    std::string url(const std::string& path = "/") const;

    JsonValue state() const;
    Exposition metrics() const;
    // Polls /api/state until `ready` holds for it (true) or the time is up (false).
    bool waitFor(const std::function<bool(const JsonValue&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;

private:
    std::unique_ptr<plcsim_test::ChildProcess> child_;
    std::string banner_;
    uint16_t port_ = 0;
};

// In a state document, the controller of that name.
const JsonValue& controllerOf(const JsonValue& state, const std::string& name);
// In a state document, one register's object.
const JsonValue& registerOf(const JsonValue& state, const std::string& controller,
                            const std::string& device, const std::string& block,
                            const std::string& reg);

}  // namespace serve_test

#endif
