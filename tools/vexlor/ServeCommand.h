#ifndef VEXLOR_TOOLS_VEXLOR_SERVECOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_SERVECOMMAND_H

#include <vexlor/vexlor.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "ControllerPoller.h"

namespace VexlorCli {

// vexlor serve FILE HOST...: polls the readable blocks of the controllers built from
// FILE and serves what they hold over HTTP: a live page, the same data as JSON, and
// Prometheus metrics. It only receives; it never sends to a controller.
class ServeCommand : public Command {
public:
    const char* name() const noexcept override { return "serve"; }
    const char* summary() const noexcept override {
        return "poll controllers and serve a live web page and metrics";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

    // --listen ADDR:PORT, also the bridge's.
    struct Listen {
        std::string address = "127.0.0.1";
        uint16_t port = 8080;
    };
    static Listen listenOf(const CommandLine& line);
};

}  // namespace VexlorCli

#endif
