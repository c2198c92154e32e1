#ifndef VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor sim FILE [--address A]: the PLC simulator, as vexlor-plcsim: serves the
// memory the parameter file describes until SIGINT or SIGTERM.
class SimCommand : public Command {
public:
    const char* name() const noexcept override { return "sim"; }
    const char* summary() const noexcept override {
        return "simulate the controller of a parameter file (S7 or Modbus/TCP)";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;
};

}  // namespace VexlorCli

#endif
