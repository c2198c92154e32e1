#ifndef VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H

#include <signal.h>

#include <string>
#include <vector>

#include "Command.h"

namespace VexlorSim {
class PlcSimulator;
}

namespace VexlorCli {

class SimState;

// vexlor sim FILE: the PLC simulator, as vexlor-plcsim, and a test harness: serves the
// memory the parameter file describes until SIGINT or SIGTERM, on another port if
// asked, with registers set from the command line and from commands on standard
// input, and the memory kept in a state file.
class SimCommand : public Command {
public:
    const char* name() const noexcept override { return "sim"; }
    const char* summary() const noexcept override {
        return "simulate the controller of a parameter file (S7 or Modbus/TCP)";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

private:
    // Sets, saves, then answers commands until a stop signal.
    static void serve(VexlorSim::PlcSimulator& simulator, const std::string& file,
                      const std::vector<std::string>& sets, const SimState* state,
                      const sigset_t& stopSignals);
};

}  // namespace VexlorCli

#endif
