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

private:
    struct Plan {
        std::string file;
        std::vector<std::string> hosts;
        std::string address = "127.0.0.1";
        uint16_t port = 8080;
        double interval = 1.0;
        std::vector<std::string> blocks;   // empty: every readable block
        std::vector<std::string> devices;  // empty: every device
    };

    // The options, checked before the library is asked anything.
    static Plan planOf(const CommandLine& line);
    static void listenOf(const CommandLine& line, Plan& plan);
    static std::vector<std::string> listOf(const CommandLine& line, const std::string& option);
    // The receives of one controller; raises for an unknown or unreadable block or an
    // unknown device, as a receive of it would.
    static std::vector<ControllerPoller::Target> targetsOf(const Vexlor::PLC& plc,
                                                           const Plan& plan);
    static std::vector<std::string> blocksOf(const Vexlor::PLC& plc, const Plan& plan);
    static std::vector<Vexlor::Device*> devicesOf(const Vexlor::PLC& plc, const Plan& plan);
};

}  // namespace VexlorCli

#endif
