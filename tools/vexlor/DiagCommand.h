#ifndef VEXLOR_TOOLS_VEXLOR_DIAGCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_DIAGCOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor diag FILE HOST [--json]: the S7 diagnostics of a controller (order code,
// CPU and CP information, status); other controllers give the library's refusal.
class DiagCommand : public Command {
public:
    const char* name() const noexcept override { return "diag"; }
    const char* summary() const noexcept override {
        return "show the diagnostics of an S7 controller";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;
};

}  // namespace VexlorCli

#endif
