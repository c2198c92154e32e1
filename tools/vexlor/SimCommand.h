#ifndef VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_SIMCOMMAND_H

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "Command.h"

namespace VexlorSim {
class PlcSimulator;
}

namespace VexlorCli {

class SimHarness;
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

    // For a started simulator: the harness, with the sets done and the state saved.
    static std::unique_ptr<SimHarness> prepare(const VexlorSim::PlcSimulator& simulator,
                                               const std::string& file,
                                               const std::vector<std::string>& sets,
                                               const SimState* state);
    // Commands on standard input answered until SIGINT or SIGTERM, which the caller
    // has blocked.
    static void answerUntilStopped(SimHarness& harness, const sigset_t& stopSignals);
};

}  // namespace VexlorCli

#endif
